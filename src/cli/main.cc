#include <cstdio>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/paths.h"
#include "cli/dispatch.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::vector<std::string> args(argv, argv + argc);
  try {
    return vorlets::Dispatch(args, vorlets::FixedPaths());
  } catch (const vorlets::AbortError& e) {
    // The destructors between the abort and here have closed what the
    // operations in progress held open.
    vorlets::WriteAbortReport(e);
    return 2;
  }
}
