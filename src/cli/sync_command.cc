/*
 * Runs one index sync while holding the state directory's lock, with either the caller's URL or
 * the built-in default. A sync that fails is only printed and the command still returns success,
 * whereas a lock that can't be taken is returned as an error before anything is printed here.
 */
#include "cli/sync_command.h"

#include "base/build_config.h"
#include "base/dir_lock.h"
#include "base/print.h"
#include "pkg/index_sync.h"

namespace vorlets {

Result<void> RunSync(const Paths& paths,
                     const std::optional<std::string>& url) {
  Result<DirLock> lock = LockStateDir(paths);
  if (!lock) return std::unexpected(lock.error());
  if (url) {
    Print("Starting to sync with " + *url + "\n");
    if (Result<void> r = Sync(paths, *url, *lock); r) {
      PrintLine("Sucessifully sync!");
    } else {
      Print("failed to sync with " + *url + " : " + r.error().Message + " ");
    }
    return {};
  }
  const std::string fallback = kDefaultIndexUrl;
  PrintLine("Starting to sync with " + fallback);
  if (Result<void> r = Sync(paths, fallback, *lock); r) {
    PrintLine("Sucessifully sync!");
  } else {
    PrintLine("failed to sync with " + fallback + " :  " + r.error().Message);
  }
  return {};
}

}  // namespace vorlets
