// Test-only program (not installed): the program itself, except that every
// turn of an install or upgrade that looks for an archive on the LAN asks
// for that one file and waits its own answer window. The end-to-end tests
// run a case both ways and compare the output.
#include <cstdio>
#include <string>
#include <vector>

#include "base/paths.h"
#include "cli/dispatch.h"
#include "pkg/resolve.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::vector<std::string> args(argv, argv + argc);
  vorlets::AskLanAtEachTurn(true);
  return vorlets::Dispatch(args, vorlets::FixedPaths());
}
