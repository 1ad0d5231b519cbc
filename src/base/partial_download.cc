#include "base/partial_download.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "base/text.h"
#include "base/unique_fd.h"

namespace vorlets {
namespace {

constexpr const char* kLengthAttr = "user.vorlets.length";
constexpr const char* kDoneAttr = "user.vorlets.done";
// Room kept for the longest suffix.
constexpr size_t kSuffixRoom = 9;
// A reader's probe holds its lock for a moment only; a lock held longer
// than these tries is someone else's.
constexpr int kLockTries = 100;
constexpr std::chrono::milliseconds kLockRetry{1};

}  // namespace

std::string PartialName(std::string_view file_name, PartialKind kind) {
  const size_t keep = NAME_MAX - 1 - kSuffixRoom;
  std::string name = ".";
  name += file_name.substr(0, keep);
  name += kind == PartialKind::kDownload ? ".download" : ".fetch";
  return name;
}

Result<void> LockPartial(int fd) {
  for (int tries = 0;; ++tries) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || tries >= kLockTries)
      return SysFail("flock", errno);
    std::this_thread::sleep_for(kLockRetry);
  }
}

void RecordDeclaredLength(int fd, int64_t length) {
  std::string text = std::to_string(length < 0 ? -1 : length);
  (void)::fsetxattr(fd, kLengthAttr, text.data(), text.size(), 0);
}

void MarkPartialDone(int fd) { (void)::fsetxattr(fd, kDoneAttr, "1", 1, 0); }

PartialState ReadPartialState(int fd) {
  PartialState state;
  // The lock first: what the attributes say is final once it is free.
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    (void)::flock(fd, LOCK_UN);
  } else {
    state.WriterAlive = errno == EWOULDBLOCK;
  }
  char buf[32];
  ssize_t n = ::fgetxattr(fd, kLengthAttr, buf, sizeof buf);
  if (n > 0) {
    std::string_view text(buf, static_cast<size_t>(n));
    if (text == "-1") {
      state.Declared = -1;
    } else if (std::optional<uint64_t> v = ParseUint64(text);
               v && *v <= static_cast<uint64_t>(INT64_MAX)) {
      state.Declared = static_cast<int64_t>(*v);
    }
  }
  state.Done = ::fgetxattr(fd, kDoneAttr, buf, sizeof buf) > 0;
  return state;
}

void RemoveAbandonedPartials(const std::string& dir, PartialKind kind) {
  const std::string_view suffix =
      kind == PartialKind::kDownload ? ".download" : ".fetch";
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.Valid()) return;
  // The directory stream takes its own descriptor, so `dir_fd` stays the
  // one the names are resolved in.
  const int listing_fd = ::dup(dir_fd.Get());
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= suffix.size() + 1 || name.front() != '.' ||
        !name.ends_with(suffix)) {
      continue;
    }
    UniqueFd fd(::openat(dir_fd.Get(), entry->d_name,
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held {};
    if (!fd.Valid() || ::fstat(fd.Get(), &held) != 0 ||
        !S_ISREG(held.st_mode)) {
      continue;
    }
    // Any lock, shared or exclusive, is someone's: a writer at work, or a
    // reader serving the file.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named {};
    if (::fstatat(dir_fd.Get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      (void)::unlinkat(dir_fd.Get(), entry->d_name, 0);
    }
  }
  ::closedir(listing);
}

}  // namespace vorlets
