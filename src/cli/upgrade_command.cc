#include "cli/upgrade_command.h"

#include "base/dir_lock.h"
#include "base/log.h"
#include "base/print.h"
#include "pkg/index_ready.h"
#include "pkg/resolve.h"
#include "store/installed_registry.h"
#include "store/package_index.h"

namespace vorlets {
namespace {

// Labels that open the log line of the three fatal exits of the upgrade
// selection, one per failing query: the family, the newest realname, its
// serial. Their wording is part of the program's output and never changes.
constexpr const char* kNoFamilyLabel = "line 239";
constexpr const char* kNoTargetLabel = "line 245";
constexpr const char* kNoSerialLabel = "line 255";
// What the family look-up of a realname that isn't installed fails with.
constexpr const char* kNotInstalledText = "sql: no rows in result set";

}  // namespace

CommandResult RunUpgrade(const Paths& paths, const std::string& realname) {
  Result<DirLock> lock = LockStateDir(paths);
  if (!lock) return std::unexpected(lock.error());
  if (!IndexReady(paths)) {
    PrintLine(kNoIndexMessage);
    return CommandEnd::kFailed;
  }
  // Before the first install nothing is installed: the same answer as for
  // any realname that isn't, and no registry is made by asking.
  if (!RegistryReady(paths)) {
    return FailExit(Join(kNoFamilyLabel, Error{.Message = kNotInstalledText}));
  }
  // Both handles stay open until the command ends; each query is finished
  // before the next step, so neither holds a lock while the upgrader writes.
  Database index = OpenPackageIndex(paths);
  Database registry = OpenInstalledRegistry(paths);

  Result<std::string> family = InstalledFamily(registry, realname);
  if (!family) return FailExit(Join(kNoFamilyLabel, family.error()));
  Result<std::string> target = IndexTopRealname(index, *family);
  if (!target) return FailExit(Join(kNoTargetLabel, target.error()));
  if (*target == realname) {
    Print(realname + " is up to date!\n");
    return CommandEnd::kDone;
  }
  Result<uint64_t> serial = IndexTopSerial(index, *family);
  if (!serial) return FailExit(Join(kNoSerialLabel, serial.error()));
  const InstallRun run{paths, UpgradeTarget{*target, realname, *serial},
                       *target};
  PrintLine("founded upgrade");
  Result<InstallOutcome> done = QueryInstall(run, *target);
  if (!done) return std::unexpected(done.error());
  return done->AllInstalled ? CommandEnd::kDone : CommandEnd::kFailed;
}

}  // namespace vorlets
