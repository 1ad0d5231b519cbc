#include "pkg/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <optional>

#include "archive/sha256_behind.h"
#include "base/free_space.h"
#include "base/log.h"
#include "base/make_dirs.h"
#include "base/partial_download.h"
#include "base/paths.h"
#include "base/progress_bar.h"
#include "base/unique_fd.h"
#include "base/write_full.h"
#include "net/http_client.h"
#include "net/url.h"
#include "pkg/history.h"
#include "pkg/installer.h"
#include "pkg/package_cache.h"
#include "pkg/upgrader.h"
#include "store/package_index.h"

namespace vorlets {
Result<void> HandOffArchive(const InstallRun& run,
                            const std::string& archive_path,
                            const std::string& realname, uint64_t serial,
                            std::unique_ptr<PackageReader> ahead) {
  Result<void> r =
      IsUpgradeHandOff(run, realname)
          ? Upgrade(run.Where, archive_path, run.Upgrade->InstalledRealname,
                    run.Upgrade->Serialpass, std::move(ahead))
          : Install(run.Where, archive_path, serial, std::move(ahead),
                    run.Registry);
  RecordHandOff(run, realname, r);
  return r;
}

Result<void> GetPackageByMirror(const InstallRun& run, const std::string& url,
                                const std::string& realname,
                                const HttpOptions& options) {
  Database own_index = OpenPackageIndex(run.Where);
  Database& index = run.Index != nullptr ? *run.Index : own_index;
  Result<uint64_t> serial = IndexSerial(index, realname);
  if (!serial) return FailExit(serial.error().Message);

  Result<std::string> file_name = UrlFileName(url);
  if (!file_name) return FailPanic(kNoConnection);
  const std::string archive_path = CachePath(run.Where, *file_name);
  // The body is written under a hidden name and takes the archive's name
  // only once it is whole, so no run and no peer ever sees a partial
  // archive under that name.
  const std::string temp_path = DownloadTempPath(run.Where, *file_name);

  std::unique_ptr<ProgressBar> bar;
  std::optional<std::string> status_failure;
  // A failure in the response handler that ends the run.
  std::optional<Error> ending;
  UniqueFd file;
  // The digest of the bytes as they are written: the validation that
  // follows need not read the file again.
  std::unique_ptr<Sha256Behind> hash;

  HttpHandler handler;
  handler.OnResponse = [&](const HttpResponseHead& head) {
    bar = NewDownloadBar(head.ContentLength, HostLabel(url));
    if (head.Status != 200) {
      if (unlink(archive_path.c_str()) != 0 && errno != ENOENT) {
        status_failure =
            SysFail("remove " + archive_path, errno).error().Message;
      } else {
        status_failure = "failed to download, status code not 200OK";
      }
      return false;
    }
    // A body that can't fit is refused before anything is created for it.
    if (head.ContentLength >= 0) {
      Result<void> room =
          CheckFreeSpace(run.Where.CacheDir, *file_name,
                         static_cast<uint64_t>(head.ContentLength));
      if (!room) {
        status_failure = room.error().Message;
        return false;
      }
    }
    if (Result<void> r = MakeDirs(run.Where.CacheDir); !r) {
      ending =
          FailExit(Join("error creating file for package ", r.error())).error();
      return false;
    }
    // What the archive's own name can never take fails as it would have
    // when the body was written under that name.
    struct stat st;
    int refused = 0;
    if (stat(archive_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      refused = EISDIR;
    } else if (file_name->size() > NAME_MAX) {
      refused = ENAMETOOLONG;
    } else {
      (void)unlink(temp_path.c_str());  // left by a download cut short
      file = UniqueFd(
          open(temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (!file.Valid()) refused = errno;
    }
    // The sharing service may serve the file as it grows: the lock tells
    // it this run is still writing, the length how long it will be.
    if (refused == 0 && LockPartial(file.Get())) {
      RecordDeclaredLength(file.Get(), head.ContentLength);
    }
    if (refused != 0) {
      ending = FailExit(Join("error creating package ",
                             SysFail("open " + archive_path, refused).error()))
                   .error();
      return false;
    }
    hash = std::make_unique<Sha256Behind>();
    return true;
  };
  handler.OnBody = [&](std::string_view chunk) -> Result<void> {
    if (Result<void> r = WriteFull(file.Get(), chunk, archive_path); !r)
      return r;
    hash->Update(chunk);
    return bar->Add(static_cast<int64_t>(chunk.size()));
  };

  Result<void> got = HttpGet(url, handler, options);
  if (ending) return std::unexpected(std::move(*ending));
  if (!got && got.error().Kind == ErrorKind::kNoResponse) return got;
  if (status_failure) {
    bar->Abandon();
    return Fail(*status_failure);
  }
  if (!got) {
    if (bar) bar->Abandon();
    unlink(temp_path.c_str());
    (void)file.Reset();
    unlink(archive_path.c_str());
    return Fail(got.error().Message);
  }
  (void)bar->Finish();
  // Verified under the hidden name: the archive's own name only ever holds
  // bytes that matched the index. The file stays open (and locked) until
  // it is in place, so that whoever is served it learns how it ended.
  if (Result<void> r = ValidateWritten(run.Where, temp_path, realname,
                                       hash->HexDigest(), run.Index);
      !r) {
    return r;
  }
  if (rename(temp_path.c_str(), archive_path.c_str()) != 0) {
    std::string message =
        SysFail("rename " + temp_path + " " + archive_path, errno)
            .error()
            .Message;
    unlink(temp_path.c_str());
    return Fail(message);
  }
  MarkPartialDone(file.Get());
  (void)file.Reset();
  return HandOffArchive(run, archive_path, realname, *serial);
}

}  // namespace vorlets
