#include <cstdio>

#include "cli/dispatch.h"
#include "base/log.h"
#include "base/process_state.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  vorlets::Process().Args.assign(argv, argv + argc);
  try {
    return vorlets::Dispatch();
  } catch (const vorlets::AbortError& e) {
    // The destructors between the abort and here have closed what the
    // operations in progress held open.
    vorlets::WriteAbortReport(e);
    return 2;
  }
}
