#include "pkg/index_sync.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "base/make_dirs.h"
#include "base/paths.h"
#include "base/replace_file.h"
#include "base/text.h"
#include "base/utc_time.h"
#include "net/http_client.h"
#include "pkg/index_freshness.h"
#include "pkg/index_signature.h"
#include "pkg/received_index.h"

namespace vorlets {
namespace {

constexpr std::string_view kTempPrefix = "index.db.sync-";

// "index.db.sync-<pid>-<n>", the temporary name of a sync.
bool isSyncTemp(std::string_view name) {
  if (!name.starts_with(kTempPrefix)) return false;
  name.remove_prefix(kTempPrefix.size());
  // For "index.db.sync-123-0" the parts are "123" and "0"; without the second dash the name is
  // left alone.
  size_t dash = name.find('-');
  return dash != std::string_view::npos && ParseUint64(name.substr(0, dash)) &&
         ParseUint64(name.substr(dash + 1));
}

// Only while the lock is held: then no other sync is writing one.
void removeSyncLeftovers(const Paths& paths) {
  DIR* dir = opendir(paths.StateDir.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    if (isSyncTemp(entry->d_name)) (void)unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

}  // namespace

Result<void> Sync(const Paths& paths, const std::string& url, DirLock& lock) {
  if (lock.Held()) removeSyncLeftovers(paths);
  const std::string index_path = paths.IndexPath();
  // The body goes to a file of its own beside index.db, put in its place
  // only when it arrived whole.
  std::optional<ReplacingFile> temp;
  std::optional<Error> refused;

  HttpHandler handler;
  handler.OnResponse = [&](const HttpResponseHead& head) {
    if (head.Status != 200) {
      refused = Error{"failed to download, status code not 200OK"};
      return false;
    }
    struct stat st;
    if (stat(index_path.c_str(), &st) != 0 && errno == ENOENT) {
      (void)MakeDirs(paths.StateDir);  // a failure shows up at the open
    }
    if (!lock.Held()) {
      Result<DirLock> taken = LockDir(paths.StateDir);
      if (!taken) {
        refused = taken.error();
        return false;
      }
      lock = std::move(*taken);
      if (lock.Held()) removeSyncLeftovers(paths);
    }
    const std::string prefix = paths.StateDir + "/" + std::string(kTempPrefix) +
                               std::to_string(getpid()) + "-";
    Result<ReplacingFile> created = ReplacingFile::Create(
        index_path,
        [&](int attempt) { return prefix + std::to_string(attempt); }, 0666,
        index_path);
    if (!created) {
      refused = created.error();
      return false;
    }
    temp = std::move(*created);
    return true;
  };
  handler.OnBody = [&](std::string_view chunk) { return temp->Write(chunk); };

  Result<void> got = HttpGet(url, handler);
  if (!got) return Fail(got.error().Message);
  if (refused) return std::unexpected(*refused);
  if (!temp) return SysFail("sync " + index_path, EBADF);  // no response seen
  // Nothing parses the body before its signature is checked: the first look
  // reads only its header.
  if (Result<void> r = CheckReceivedHeader(temp->TempPath()); !r) return r;
  Result<bool> signed_index =
      VerifyIndexSignature(paths, url, temp->TempPath());
  if (!signed_index) return std::unexpected(signed_index.error());
  if (*signed_index) {
    if (Result<void> r =
            CheckIndexFreshness(index_path, temp->TempPath(), UtcNow());
        !r) {
      return r;
    }
  }
  if (Result<void> r = CheckReceivedTable(temp->TempPath()); !r) return r;
  return temp->Commit();
}

}  // namespace vorlets
