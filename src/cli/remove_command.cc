#include "cli/remove_command.h"

#include "base/dir_lock.h"
#include "base/log.h"
#include "pkg/remover.h"

namespace vorlets {

void RunRemove(const Paths& paths, const std::string& realname) {
  const DirLock lock = LockStateDir(paths);
  if (auto r = Unninstall(paths, realname); !r) Fatal(r.error().Message);
}

}  // namespace vorlets
