/*
 * Writes in a loop, dropping from the front of the view what each call accepted, until nothing is
 * left.
 */
#include "base/write_full.h"

#include <unistd.h>

#include <cerrno>

namespace vorlets {

Result<void> WriteFull(int fd, std::string_view bytes,
                       const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // Interrupted before anything was written: the same bytes are tried again.
      if (errno == EINTR) continue;
      return SysFail("write " + path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace vorlets
