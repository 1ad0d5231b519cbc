// What a resolution run needs from its command: the locations, and for
// `upgrade` the target whose archive goes to the upgrader instead of the
// installer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/paths.h"
#include "store/sqlite.h"

namespace vorlets {

struct UpgradeTarget {
  std::string Realname;           // the newest build of the family
  std::string InstalledRealname;  // the installed build it replaces
  uint64_t Serialpass = 0;        // the serial the new build is installed with
};

struct InstallRun {
  Paths Where;
  std::optional<UpgradeTarget> Upgrade;  // set only by the upgrade command
  // The realname the command was asked for (for `upgrade`, its target);
  // every other one installed on the way is a dependency.
  std::string Requested = {};
  // The run's own handles on index.db and installed.db, when it keeps
  // them open for all its turns; null: each step opens its own.
  Database* Index = nullptr;
  Database* Registry = nullptr;
};

// True when the archive of `realname` goes to the upgrader: the run is an
// upgrade and `realname` is its target. Every other archive goes to the
// installer with the index serial.
inline bool IsUpgradeHandOff(const InstallRun& run,
                             const std::string& realname) {
  return run.Upgrade && !run.Upgrade->Realname.empty() &&
         realname == run.Upgrade->Realname;
}

}  // namespace vorlets
