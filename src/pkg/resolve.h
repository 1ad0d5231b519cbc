#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "pkg/hand_off.h"
#include "pkg/install_plan.h"

namespace vorlets {

// What a run that went to its end tells its front end beyond its messages:
// whether every archive it needed is now installed (or upgraded), and the
// realnames whose archive was needed but not installed (every source
// failed, a cached archive didn't validate, or the installer or the
// upgrader failed), in the order of their turns. A realname that was
// already installed needed nothing.
struct InstallOutcome {
  bool AllInstalled = true;
  std::vector<std::string> Failed = {};
};

// Installs `realname` with its dependencies: the run's plan first (one
// handle on each database for the whole run), then each turn in order: the
// already-installed and conflict messages, and for each archive the cache,
// the LAN, the mirrors, validated and handed to the installer or the
// upgrader. A realname whose turn failed is not tried again in the run: its
// later turns pass without a word. Every outcome that lets the run go on is
// reported by messages and counted in the result; what is returned as a
// failure ends the run (Ending::kExit or kPanic), for the front end to
// carry out.
Result<InstallOutcome> QueryInstall(const InstallRun& run,
                                    const std::string& realname);

// Carries out `plan` on the run's handles `db`.
Result<InstallOutcome> CarryOut(const InstallRun& run, const InstallPlan& plan,
                                PlanSources db);

}  // namespace vorlets
