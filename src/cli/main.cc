/*
 * Hands the arguments and the fixed paths to Dispatch, whose result becomes the exit status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "base/paths.h"
#include "cli/dispatch.h"

int main(int argc, char** argv) {
  // Unbuffered, because _exit in EndRun would discard buffered output.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::vector<std::string> args(argv, argv + argc);
  return vorlets::Dispatch(args, vorlets::FixedPaths());
}
