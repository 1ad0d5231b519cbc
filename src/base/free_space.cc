/*
 * FreeBytes climbs from a missing directory to the first ancestor statvfs accepts; CheckFreeSpace
 * weighs that figure against the size needed.
 */
#include "base/free_space.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace vorlets {

Result<uint64_t> FreeBytes(const std::string& dir) {
  std::string at = dir.empty() ? "." : dir;
  struct statvfs fs {};
  while (::statvfs(at.c_str(), &fs) != 0) {
    const int err = errno;
    const size_t slash = at.find_last_of('/');
    if (err != ENOENT || slash == std::string::npos || at == "/") {
      return SysFail("statvfs " + at, err);
    }
    // "/var/new" becomes "/var", then "/". A missing relative name without a slash has no parent
    // to try and fails above.
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
  // Blocks are counted in units of f_frsize: 1000 of 4096 bytes give 4096000.
  return static_cast<uint64_t>(fs.f_bavail) *
         static_cast<uint64_t>(fs.f_frsize);
}

Result<void> CheckFreeSpace(const std::string& dir, const std::string& what,
                            uint64_t needed) {
  Result<uint64_t> free = FreeBytes(dir);
  if (!free || *free >= needed) return {};
  return Fail("not enough free space in " + dir + " for " + what + ": " +
              std::to_string(needed) + " bytes needed, " +
              std::to_string(*free) + " bytes free");
}

}  // namespace vorlets
