/*
 * Opens cache entries in two steps: the public functions check the requested name, then
 * openRegular opens the entry relative to the directory's descriptor and accepts it only if fstat
 * on the opened file reports a regular file. OpenPartialFile derives its entry names from a name
 * already checked, so openRegular does no checking of its own and must not be given a raw name.
 * The returned structs own their descriptors.
 */
#include "common/cache_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorlets {

bool IsServableName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name[0] != '.' &&
         name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

namespace {

// `entry` (already checked) in `cache_dir`, a regular file opened for
// reading without following a symbolic link.
Result<CachedFile> openRegular(const std::string& cache_dir,
                               const std::string& entry) {
  UniqueFd dir(::open(cache_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return SysFail("open " + cache_dir, errno);
  // O_NONBLOCK keeps a FIFO from blocking the open; it has no effect on the
  // reads of a regular file.
  UniqueFd fd(
      ::openat(dir.Get(), entry.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  // Saved before the directory is closed, because closing may overwrite errno.
  int err = errno;
  (void)dir.Reset();
  if (!fd.Valid()) return SysFail("open " + cache_dir + "/" + entry, err);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0)
    return SysFail("stat " + cache_dir + "/" + entry, errno);
  if (!S_ISREG(st.st_mode))
    return Fail(cache_dir + "/" + entry + ": not a regular file");
  int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  return CachedFile{std::move(fd), static_cast<int64_t>(st.st_size)};
}

}  // namespace

Result<CachedFile> OpenCachedFile(const std::string& cache_dir,
                                  std::string_view name) {
  if (!IsServableName(name)) return Fail("not a servable name");
  return openRegular(cache_dir, std::string(name));
}

Result<PartialFile> OpenPartialFile(const std::string& cache_dir,
                                    std::string_view name) {
  if (!IsServableName(name)) return Fail("not a servable name");
  for (PartialKind kind : {PartialKind::kFetch, PartialKind::kDownload}) {
    Result<CachedFile> f = openRegular(cache_dir, PartialName(name, kind));
    // A missing fetch file is no failure yet, since the download file is still to be tried. A file
    // without a live writer is passed over too, and its descriptor closes with `f`.
    if (!f) continue;
    PartialState state = ReadPartialState(f->Fd.Get());
    if (state.WriterAlive) return PartialFile{std::move(f->Fd), kind};
  }
  return Fail("no download of " + std::string(name) + " in progress");
}

bool StandsUnder(const std::string& cache_dir, std::string_view name, int fd) {
  struct stat mine {
  }, named{};
  if (::fstat(fd, &mine) != 0) return false;
  std::string path = cache_dir + "/" + std::string(name);
  // An inode number is unique only within one file system, so the device has to match as well.
  return ::lstat(path.c_str(), &named) == 0 && named.st_ino == mine.st_ino &&
         named.st_dev == mine.st_dev;
}

}  // namespace vorlets
