/*
 * Tries the whole path first and turns to the parent only when stat fails, so missing directories
 * are made from the outermost inward.
 */
#include "base/make_dirs.h"

#include <sys/stat.h>

#include <cerrno>

namespace vorlets {

Result<void> MakeDirs(const std::string& path, unsigned mode) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return SysFail("mkdir " + path, ENOTDIR);
  }
  // Trailing slashes are passed over first: "/a/b//" gives the slash before "b", hence the parent
  // "/a". A slash at position 0 leaves only the root, which needs no making.
  size_t slash = path.find_last_not_of('/');
  slash =
      slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
  if (slash != std::string::npos && slash > 0) {
    if (Result<void> r = MakeDirs(path.substr(0, slash), mode); !r) return r;
  }
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // Made meanwhile, or a name such as "a/." that the first stat missed.
    if (err == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return {};
    return SysFail("mkdir " + path, err);
  }
  return {};
}

}  // namespace vorlets
