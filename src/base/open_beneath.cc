#include "base/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace vorlets {

int OpenBeneath(int root, const std::string& rel, uint64_t flags, mode_t mode) {
  struct open_how how {};
  how.flags = flags | O_CLOEXEC;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

std::string LinkOnTheWay(int root, const std::string& rel) {
  // Element by element from the top: every element before the one looked
  // at is known not to be a link, so the first link found is the first on
  // the way.
  for (size_t end = 0; end != std::string::npos;) {
    end = rel.find('/', end + 1);
    const std::string prefix = rel.substr(0, end);
    struct stat st;
    if (::fstatat(root, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return {};
    if (S_ISLNK(st.st_mode)) return prefix;
  }
  return {};
}

}  // namespace vorlets
