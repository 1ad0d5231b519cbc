/*
 * Takes the state directory's lock, then runs one index sync under it, from the given URL or else
 * from kDefaultIndexUrl. The lock object lives until the function returns, so the outcome is
 * printed while it is still held.
 */
#include "cli/sync_command.h"

#include "base/build_config.h"
#include "base/dir_lock.h"
#include "base/print.h"
#include "pkg/index_sync.h"

namespace vorlets {

CommandResult RunSync(const Paths& paths,
                      const std::optional<std::string>& url) {
  Result<DirLock> lock = LockStateDir(paths);
  if (!lock) return std::unexpected(lock.error());
  // Only an absent url selects the default; a present one, even empty, is passed on as it is.
  if (url) {
    Print("Starting to sync with " + *url + "\n");
    Result<void> r = Sync(paths, *url, *lock);
    if (r) {
      PrintLine("Sucessifully sync!");
      return CommandEnd::kDone;
    }
    Print("failed to sync with " + *url + " : " + r.error().Message + " ");
    return CommandEnd::kFailed;
  }
  const std::string fallback = kDefaultIndexUrl;
  PrintLine("Starting to sync with " + fallback);
  Result<void> r = Sync(paths, fallback, *lock);
  if (r) {
    PrintLine("Sucessifully sync!");
    return CommandEnd::kDone;
  }
  PrintLine("failed to sync with " + fallback + " :  " + r.error().Message);
  return CommandEnd::kFailed;
}

}  // namespace vorlets
