// Test-only entry point into package download and cache validation, so
// that the end-to-end tests can drive them without the install resolution
// around them. Not installed.
//
//   fetch_driver get URL REALNAME          GetPackageByMirror
//   fetch_driver get URL REALNAME upgrade OG TARGET SERIALPASS
//                                           the same while `upgrade OG` runs
//                                           with TARGET and SERIALPASS
//   fetch_driver validate FILE REALNAME    Validate
//   fetch_driver check FILE                CheckDownloaded: "true" or "false"
//
// Standard output is the operation's own; the outcome goes to standard
// error as a last line "result: ok", "result: error: MSG" or
// "result: no response: MSG". A failure that ends the run ends it as in the
// program (EndRun).
#include <cstdio>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/print.h"
#include "base/text.h"
#include "base/write_full.h"
#include "cli/end_run.h"
#include "pkg/download.h"
#include "pkg/package_cache.h"
#include "store/sqlite.h"

namespace {

void Outcome(const std::string& text) {
  (void)vorlets::WriteFull(2, "result: " + text + "\n", "/dev/stderr");
}

int Run(const std::vector<std::string>& a) {
  using namespace vorlets;
  InstallRun run{FixedPaths(), std::nullopt, {}};
  if (a.size() == 3 && a[0] == "get") {
  } else if (a.size() == 7 && a[0] == "get" && a[3] == "upgrade") {
    run.Upgrade = UpgradeTarget{a[5], a[4], ParseUint64(a[6]).value_or(0)};
  } else if (a.size() == 3 && a[0] == "validate") {
    Result<void> r = Validate(run.Where, a[1], a[2]);
    if (!r) EndRun(r.error());
    Outcome(r ? "ok" : "error: " + r.error().Message);
    return 0;
  } else if (a.size() == 2 && a[0] == "check") {
    PrintLine(CheckDownloaded(run.Where, a[1]) ? "true" : "false");
    return 0;
  } else {
    (void)WriteFull(2, "usage: fetch_driver get|validate|check ...\n",
                    "/dev/stderr");
    return 64;
  }
  Result<void> r = GetPackageByMirror(run, a[1], a[2]);
  if (!r) EndRun(r.error());
  if (r) {
    Outcome("ok");
  } else if (r.error().Kind == ErrorKind::kNoResponse) {
    Outcome("no response: " + r.error().Message);
  } else {
    Outcome("error: " + r.error().Message);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  return Run(std::vector<std::string>(argv + 1, argv + argc));
}
