/*
 * Opens the path only to obtain a descriptor, by which syncfs finds the file system to flush; an
 * open interrupted by a signal is repeated.
 */
#include "base/sync_fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"

namespace vorlets {

Result<void> SyncFileSystem(const std::string& path) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return SysFail("sync " + path, errno);
  UniqueFd fd(raw);
  if (::syncfs(fd.Get()) != 0) return SysFail("sync " + path, errno);
  return {};
}

}  // namespace vorlets
