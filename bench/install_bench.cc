// Benchmark helper (run only by bench/install_bench.sh inside the sandbox):
// installs one archive with Install, exactly as the program would.
//   install_bench <archive> <serial>
#include <cstdio>
#include <cstdlib>

#include "base/paths.h"
#include "base/print.h"
#include "base/write_full.h"
#include "cli/end_run.h"
#include "pkg/installer.h"

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc != 3) {
    (void)vorlets::WriteFull(2, "usage: install_bench ARCHIVE SERIAL\n",
                             "/dev/stderr");
    return 64;
  }
  vorlets::Result<void> r = vorlets::Install(
      vorlets::FixedPaths(), argv[1], std::strtoull(argv[2], nullptr, 10));
  if (!r) {
    vorlets::EndRun(r.error());
    (void)vorlets::WriteFull(2, r.error().Message + "\n", "/dev/stderr");
    return 1;
  }
  return 0;
}
