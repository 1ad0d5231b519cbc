/*
 * Writes and removes a file holding the process ID. Both functions use the same bare digits, and
 * removal compares the whole content, so a change to the written format must be made in both.
 */
#include "common/pid_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/replace_file.h"
#include "base/unique_fd.h"

namespace vorlets {

Result<void> WritePidFile(const std::string& path) {
  const std::string digits = std::to_string(::getpid());
  // A name left by an earlier process of the same ID is passed over.
  Result<ReplacingFile> file = ReplacingFile::Create(
      path,
      [&](int attempt) {
        // Process 1234 tries ".tmp1234" after the path first, then ".tmp1234-1", ".tmp1234-2" and
        // so on.
        std::string name = path + ".tmp" + digits;
        if (attempt > 0) {
          name += '-';
          name += std::to_string(attempt);
        }
        return name;
      },
      0644, "");
  if (!file) return std::unexpected(file.error());
  if (Result<void> w = file->Write(digits); !w) return w;
  return file->Commit();
}

void RemoveOwnPidFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return;
  char buf[32];
  ssize_t n = ::read(fd.Get(), buf, sizeof buf);
  (void)fd.Reset();
  // An empty file or a failed read leaves the file in place.
  if (n > 0 &&
      std::string(buf, static_cast<size_t>(n)) == std::to_string(::getpid())) {
    ::unlink(path.c_str());
  }
}

}  // namespace vorlets
