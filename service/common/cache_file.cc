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

Result<CachedFile> OpenCachedFile(const std::string& cache_dir,
                                  std::string_view name) {
  if (!IsServableName(name)) return Fail("not a servable name");
  UniqueFd dir(::open(cache_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return SysFail("open " + cache_dir, errno);
  // O_NONBLOCK keeps a FIFO from blocking the open; it has no effect on the
  // reads of a regular file.
  std::string n(name);
  UniqueFd fd(
      ::openat(dir.Get(), n.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  int err = errno;
  (void)dir.Reset();
  if (!fd.Valid()) return SysFail("open " + cache_dir + "/" + n, err);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0)
    return SysFail("stat " + cache_dir + "/" + n, errno);
  if (!S_ISREG(st.st_mode))
    return Fail(cache_dir + "/" + n + ": not a regular file");
  int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  return CachedFile{std::move(fd), static_cast<int64_t>(st.st_size)};
}

}  // namespace vorlets
