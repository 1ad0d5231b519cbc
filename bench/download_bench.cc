// Times one GetPackageByMirror call: the download into the package cache
// with its progress bar, then the validation. The archive is not a package,
// so the hand-off ends at once where the installer reads its header (a
// failure that would end the run, reported here). Driven by download_bench.sh,
// inside the sandbox only. Prints the wall-clock seconds and the outcome.
//
//   download_bench URL REALNAME
#include <chrono>
#include <cstdio>
#include <string>

#include "base/paths.h"
#include "pkg/download.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: download_bench URL REALNAME\n");
    return 64;
  }
  const vorlets::InstallRun run{vorlets::FixedPaths(), std::nullopt, {}};
  auto start = std::chrono::steady_clock::now();
  std::string outcome = "ok";
  vorlets::Result<void> r = vorlets::GetPackageByMirror(run, argv[1], argv[2]);
  if (!r && r.error().End == vorlets::Ending::kPanic) {
    outcome = "handed on, installer stopped: " + r.error().Message;
  } else if (!r) {
    outcome = r.error().Message;
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "%.3f %s\n", took.count(), outcome.c_str());
  return 0;
}
