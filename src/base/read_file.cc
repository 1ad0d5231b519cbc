/*
 * Reads a file into a string in chunks until end of file or the limit; ReadFile opens the path and
 * leaves the loop to ReadOpenFile.
 */
#include "base/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/unique_fd.h"

namespace vorlets {

Result<std::string> ReadFile(const std::string& path, size_t limit,
                             int open_flags) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | open_flags));
  if (!fd.Valid()) {
    // Saved first, because building the message may change errno.
    const int err = errno;
    return SysFail("open " + path, err);
  }
  return ReadOpenFile(fd.Get(), path, limit);
}

Result<std::string> ReadOpenFile(int fd, const std::string& path,
                                 size_t limit) {
  std::string bytes;
  char buf[65536];
  while (bytes.size() < limit) {
    // Capped by the remaining allowance, so the result can't exceed the limit.
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      return SysFail("read " + path, err);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace vorlets
