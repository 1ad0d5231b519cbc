#include "cli/upgrade_command.h"

#include "store/installed_registry.h"
#include "store/package_index.h"
#include "pkg/resolve.h"
#include "base/log.h"
#include "base/print.h"
#include "base/process_state.h"

namespace vorlets {

void RunUpgrade(const std::string& realname) {
  // Both handles stay open until the command ends; each query is finished
  // before the next step, so neither holds a lock while the upgrader writes.
  Database index = OpenPackageIndex();
  Database registry = OpenInstalledRegistry();

  Result<std::string> family = InstalledFamily(registry, realname);
  if (!family) Fatal(Join("line 239", family.error()));
  Result<std::string> target = IndexTopRealname(index, *family);
  if (!target) Fatal(Join("line 245", target.error()));
  if (*target == realname) {
    Print(realname + " is up to date!\n");
    return;
  }
  Result<uint64_t> serial = IndexTopSerial(index, *family);
  if (!serial) Fatal(Join("line 255", serial.error()));
  Process().UpgradeTarget = *target;
  Process().Serialpass = *serial;
  PrintLine("founded upgrade");
  QueryInstall(*target);
}

}  // namespace vorlets
