/*
 * Words each outcome as one history line. The command word depends only on whether the run has an
 * upgrade target, so dependencies pulled in by an upgrade are logged under "upgrade" too.
 */
#include "pkg/history.h"

#include "store/history_log.h"

namespace vorlets {
namespace {

std::string failed(const Error& e) { return "failed: " + e.Message; }

}  // namespace

void RecordHandOff(const InstallRun& run, const std::string& realname,
                   const Result<void>& outcome) {
  std::string what;
  // Failure is tested first, so a failed upgrade target is logged as failed and not as upgraded.
  if (!outcome) {
    what = failed(outcome.error());
  } else if (IsUpgradeHandOff(run, realname)) {
    what = "upgraded from " + run.Upgrade->InstalledRealname;
  } else if (realname == run.Requested) {
    what = "installed";
  } else {
    what = "installed as a dependency";
  }
  AppendHistory(run.Where, run.Upgrade ? "upgrade" : "install", realname, what);
}

void RecordRemoval(const Paths& paths, const std::string& realname,
                   const Result<void>& outcome) {
  AppendHistory(paths, "remove", realname,
                outcome ? std::string("removed") : failed(outcome.error()));
}

}  // namespace vorlets
