#include "pkg/index_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "net/http_client.h"
#include "base/build_config.h"
#include "base/make_dirs.h"
#include "base/paths.h"
#include "base/print.h"
#include "base/write_full.h"

namespace vorlets {
namespace {

// The body is written to a file of its own beside index.db and put in its
// place only when it arrived whole, so that a failed sync leaves the previous
// index as it was.
class TempIndex {
 public:
  ~TempIndex() { Discard(); }

  // Creates the file exclusively, mode 0666 before the umask.
  Result<void> Create() {
    for (int attempt = 0;; ++attempt) {
      path_ = std::string(kStateDir) + "/index.db.sync-" + std::to_string(getpid()) +
              "-" + std::to_string(attempt);
      fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) return {};
      if (errno != EEXIST || attempt >= 100) {
        int err = errno;
        path_.clear();
        return SysFail("open " + std::string(kIndexPath), err);
      }
    }
  }

  Result<void> Write(std::string_view bytes) {
    return WriteFull(fd_, bytes, kIndexPath);
  }


  // Flushes the file to disk and renames it over index.db.
  Result<void> Commit() {
    if (fsync(fd_) != 0) return SysFail("sync " + std::string(kIndexPath), errno);
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return SysFail("close " + std::string(kIndexPath), errno);
    if (rename(path_.c_str(), kIndexPath) != 0) {
      return SysFail("rename " + path_ + " " + kIndexPath, errno);
    }
    path_.clear();
    return {};
  }

  void Discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

Result<void> Sync(const std::string& url) {
  TempIndex temp;
  std::optional<Error> refused;

  HttpHandler handler;
  handler.OnResponse = [&](const HttpResponseHead& head) {
    if (head.Status != 200) {
      refused = Error{"failed to download, status code not 200OK"};
      return false;
    }
    struct stat st;
    if (stat(kIndexPath, &st) != 0 && errno == ENOENT) {
      (void)MakeDirs(kStateDir);  // a failure shows up at the open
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
  return temp.Commit();
}

void RunSync(const std::optional<std::string>& url) {
  if (url) {
    Print("Starting to sync with " + *url + "\n");
    if (Result<void> r = Sync(*url); r) {
      PrintLine("Sucessifully sync!");
    } else {
      Print("failed to sync with " + *url + " : " + r.error().Message + " ");
    }
    return;
  }
  const std::string fallback = kDefaultIndexUrl;
  PrintLine("Starting to sync with " + fallback);
  if (Result<void> r = Sync(fallback); r) {
    PrintLine("Sucessifully sync!");
  } else {
    PrintLine("failed to sync with " + fallback + " :  " + r.error().Message);
  }
}

}  // namespace vorlets
