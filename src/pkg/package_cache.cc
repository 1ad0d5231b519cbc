#include "pkg/package_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "archive/sha256.h"
#include "base/partial_download.h"
#include "base/paths.h"
#include "base/print.h"
#include "base/unique_fd.h"
#include "store/package_index.h"

namespace vorlets {

std::string CachePath(const Paths& paths, const std::string& file_name) {
  return paths.CacheDir + "/" + file_name;
}

std::string DownloadTempPath(const Paths& paths, const std::string& file_name) {
  return paths.CacheDir + "/" + PartialName(file_name, PartialKind::kDownload);
}

bool CheckDownloaded(const Paths& paths, const std::string& file_name) {
  struct stat st;
  if (stat(CachePath(paths, file_name).c_str(), &st) == 0) return true;
  return errno != ENOENT;
}

namespace {

// The file at `path` is hashed when `known` is empty.
Result<void> validate(const Paths& paths, const std::string& path,
                      const std::string& realname, const std::string* known,
                      Database* given) {
  // Making the handle touches no file; the hash query opens it.
  Database own = OpenPackageIndex(paths);
  Database& index = given != nullptr ? *given : own;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return FailExit("error reading new file");

  Result<std::string> digest =
      known != nullptr ? *known : Sha256HexOfFile(fd.Get(), path);
  if (!digest) {
    PrintLine("error doing sha256sum");
    return std::unexpected(digest.error());
  }
  Result<std::string> expected = IndexHash(index, realname);
  if (!expected) return FailPanic(expected.error().Message);
  if (*digest == *expected) return {};

  Print("tampered package, removing it...\nplease run the command again\n");
  if (unlink(path.c_str()) != 0) return SysFail("remove " + path, errno);
  return Fail("the package isn't safe, alredy removed");
}

}  // namespace

Result<void> Validate(const Paths& paths, const std::string& file_name,
                      const std::string& realname, Database* index) {
  return validate(paths, CachePath(paths, file_name), realname, nullptr, index);
}

Result<void> ValidateWritten(const Paths& paths, const std::string& path,
                             const std::string& realname,
                             const std::string& digest, Database* index) {
  return validate(paths, path, realname, &digest, index);
}

}  // namespace vorlets
