#include "common/pid_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/print.h"

namespace vorlets {

Result<void> WritePidFile(const std::string& path) {
  const std::string digits = std::to_string(::getpid());
  const std::string tmp = path + ".tmp" + digits;
  int fd = ::open(tmp.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return SysFail("open " + tmp, errno);
  bool written = WriteAll(fd, digits);
  int err = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) {
    ::unlink(tmp.c_str());
    return SysFail("write " + tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return SysFail("rename " + tmp + " " + path, err);
  }
  return {};
}

void RemoveOwnPidFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  char buf[32];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n > 0 &&
      std::string(buf, static_cast<size_t>(n)) == std::to_string(::getpid())) {
    ::unlink(path.c_str());
  }
}

}  // namespace vorlets
