/*
 * Decides whether an archive in the cache may be used, by comparing its SHA-256 as text with the
 * hash the index holds for a realname. Validate hashes a file already under its cache name;
 * ValidateAndCommit takes the digest its writer gathered and gives the file that name only on a
 * match. On a mismatch both delete the file and fail, so a later run finds nothing cached.
 */
#include "pkg/package_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archive/sha256.h"
#include "base/paths.h"
#include "base/print.h"
#include "base/unique_fd.h"
#include "store/package_index.h"

namespace vorlets {

std::string CachePath(const Paths& paths, const std::string& file_name) {
  return paths.CacheDir + "/" + file_name;
}

bool CheckDownloaded(const Paths& paths, const std::string& file_name) {
  struct stat st;
  if (stat(CachePath(paths, file_name).c_str(), &st) == 0) return true;
  return errno != ENOENT;
}

namespace {

constexpr const char* kTampered =
    "tampered package, removing it...\nplease run the command again\n";
constexpr const char* kRemoved = "the package isn't safe, alredy removed";

}  // namespace

Result<void> Validate(const Paths& paths, const std::string& file_name,
                      const std::string& realname, Database* index) {
  const std::string path = CachePath(paths, file_name);
  // Making the handle touches no file; the hash query opens it.
  Database own = OpenPackageIndex(paths);
  Database& db = index != nullptr ? *index : own;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return FailExit("error reading new file");

  Result<std::string> digest = Sha256HexOfFile(fd.Get(), path);
  if (!digest) {
    PrintLine("error doing sha256sum");
    return std::unexpected(digest.error());
  }
  Result<std::string> expected = IndexHash(db, realname);
  if (!expected) return FailPanic(expected.error().Message);
  // Compared byte for byte: a hash in the index that differs only in letter case is a mismatch
  // too, and costs the file.
  if (*digest == *expected) return {};

  Print(kTampered);
  // kRemoved claims the file is gone, so a failed unlink returns its own error instead.
  if (unlink(path.c_str()) != 0) return SysFail("remove " + path, errno);
  return Fail(kRemoved);
}

Result<void> ValidateAndCommit(const Paths& paths, CacheWriter& file,
                               const std::string& realname, Database* index) {
  Database own = OpenPackageIndex(paths);
  Database& db = index != nullptr ? *index : own;
  // Nothing reads this descriptor; the open only proves that the hidden file is there and readable
  // before the index is asked.
  UniqueFd fd(open(file.HiddenPath().c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return FailExit("error reading new file");

  const std::string& digest = file.HexDigest();
  Result<std::string> expected = IndexHash(db, realname);
  if (!expected) return FailPanic(expected.error().Message);
  if (digest == *expected) return file.Commit(*expected);

  Print(kTampered);
  if (Result<void> r = file.Abandon(); !r) return r;
  return Fail(kRemoved);
}

}  // namespace vorlets
