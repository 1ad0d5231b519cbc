#include "pkg/index_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/make_dirs.h"
#include "base/paths.h"
#include "base/write_full.h"
#include "net/http_client.h"
#include "pkg/index_signature.h"

namespace vorlets {
namespace {

// The body is written to a file of its own beside index.db and put in its
// place only when it arrived whole, so that a failed sync leaves the previous
// index as it was.
class TempIndex {
 public:
  explicit TempIndex(const Paths& paths)
      : state_dir_(paths.StateDir), index_path_(paths.IndexPath()) {}
  ~TempIndex() { Discard(); }

  // Creates the file exclusively, mode 0666 before the umask.
  Result<void> Create() {
    for (int attempt = 0;; ++attempt) {
      path_ = state_dir_ + "/index.db.sync-" + std::to_string(getpid()) + "-" +
              std::to_string(attempt);
      fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) return {};
      if (errno != EEXIST || attempt >= 100) {
        int err = errno;
        path_.clear();
        return SysFail("open " + index_path_, err);
      }
    }
  }

  Result<void> Write(std::string_view bytes) {
    return WriteFull(fd_, bytes, index_path_);
  }

  // Flushes the file to disk and renames it over index.db.
  Result<void> Commit() {
    if (fsync(fd_) != 0) return SysFail("sync " + index_path_, errno);
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return SysFail("close " + index_path_, errno);
    if (rename(path_.c_str(), index_path_.c_str()) != 0) {
      return SysFail("rename " + path_ + " " + index_path_, errno);
    }
    path_.clear();
    return {};
  }

  const std::string& Path() const { return path_; }

  void Discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
  }

 private:
  std::string state_dir_;
  std::string index_path_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace

Result<void> Sync(const Paths& paths, const std::string& url) {
  TempIndex temp(paths);
  std::optional<Error> refused;

  HttpHandler handler;
  handler.OnResponse = [&](const HttpResponseHead& head) {
    if (head.Status != 200) {
      refused = Error{"failed to download, status code not 200OK"};
      return false;
    }
    struct stat st;
    if (stat(paths.IndexPath().c_str(), &st) != 0 && errno == ENOENT) {
      (void)MakeDirs(paths.StateDir);  // a failure shows up at the open
    }
    if (Result<void> r = temp.Create(); !r) {
      refused = r.error();
      return false;
    }
    return true;
  };
  handler.OnBody = [&](std::string_view chunk) { return temp.Write(chunk); };

  std::expected<void, HttpFailure> got = HttpGet(url, handler);
  if (!got) return Fail(got.error().Message);
  if (refused) return std::unexpected(*refused);
  if (Result<void> r = VerifyIndexSignature(paths, url, temp.Path()); !r) {
    return r;
  }
  return temp.Commit();
}

}  // namespace vorlets
