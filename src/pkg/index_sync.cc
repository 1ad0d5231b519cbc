#include "pkg/index_sync.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/make_dirs.h"
#include "base/paths.h"
#include "base/replace_file.h"
#include "net/http_client.h"
#include "pkg/index_signature.h"

namespace vorlets {

Result<void> Sync(const Paths& paths, const std::string& url) {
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
    const std::string prefix =
        paths.StateDir + "/index.db.sync-" + std::to_string(getpid()) + "-";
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

  std::expected<void, HttpFailure> got = HttpGet(url, handler);
  if (!got) return Fail(got.error().Message);
  if (refused) return std::unexpected(*refused);
  if (!temp) return SysFail("sync " + index_path, EBADF);  // no response seen
  if (Result<void> r = VerifyIndexSignature(paths, url, temp->TempPath()); !r) {
    return r;
  }
  return temp->Commit();
}

}  // namespace vorlets
