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

CachedFile::~CachedFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<CachedFile> OpenCachedFile(const std::string& cache_dir,
                                  std::string_view name) {
  if (!IsServableName(name)) return Fail("not a servable name");
  int dir = ::open(cache_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return SysFail("open " + cache_dir, errno);
  // O_NONBLOCK keeps a FIFO from blocking the open; it has no effect on the
  // reads of a regular file.
  std::string n(name);
  int fd = ::openat(dir, n.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  int err = errno;
  ::close(dir);
  if (fd < 0) return SysFail("open " + cache_dir + "/" + n, err);
  CachedFile file(fd, 0);
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return SysFail("stat " + cache_dir + "/" + n, errno);
  if (!S_ISREG(st.st_mode))
    return Fail(cache_dir + "/" + n + ": not a regular file");
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return CachedFile(file.Release(), static_cast<int64_t>(st.st_size));
}

}  // namespace vorlets
