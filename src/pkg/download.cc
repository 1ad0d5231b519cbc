#include "pkg/download.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "archive/cache_writer.h"
#include "base/free_space.h"
#include "base/log.h"
#include "base/make_dirs.h"
#include "base/paths.h"
#include "base/progress_bar.h"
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

  std::unique_ptr<ProgressBar> bar;
  std::optional<std::string> status_failure;
  // A failure in the response handler that ends the run.
  std::optional<Error> ending;
  // The body is written under a hidden name and takes the archive's name
  // only once it is whole and matched the index, so no run and no peer ever
  // sees a partial archive under that name.
  std::optional<CacheWriter> file;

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
    Result<CacheWriter> created = CacheWriter::Create(
        run.Where.CacheDir, *file_name, PartialKind::kDownload);
    if (!created) {
      ending =
          FailExit(Join("error creating package ", created.error())).error();
      return false;
    }
    file.emplace(std::move(*created));
    // The sharing service may serve the file as it grows: the lock tells
    // it this run is still writing, the length how long it will be. Without
    // the lock the download goes on, and the service serves none of it.
    if (file->Lock()) file->RecordLength(head.ContentLength);
    return true;
  };
  handler.OnBody = [&](std::string_view chunk) -> Result<void> {
    if (Result<void> r = file->Write(chunk); !r) return r;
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
    if (file) (void)file->Abandon();
    unlink(archive_path.c_str());
    return Fail(got.error().Message);
  }
  (void)bar->Finish();
  // Verified under the hidden name: the archive's own name only ever holds
  // bytes that matched the index. The file stays open (and locked) until
  // it is in place, so that whoever is served it learns how it ended.
  if (Result<void> r = ValidateAndCommit(run.Where, *file, realname, run.Index);
      !r) {
    return r;
  }
  file.reset();
  return HandOffArchive(run, archive_path, realname, *serial);
}

}  // namespace vorlets
