/*
 * Measures and limits the space taken by cached files that carry the LAN attribute. A scan of the
 * cache directory adds their sizes to the bytes reserved for fetches under way, and MakeRoom
 * removes files in order of access time until a request fits. The directory is read afresh at each
 * call, so only the installed names and the reservations live in memory, both under the mutex. A
 * reservation lasts until Release is called with the same name.
 */
#include "udpsocket/fetch_quota.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "base/dir_lock.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "common/cache_file.h"

namespace vorlets {
namespace {

constexpr const char* kLanAttr = "user.vorlets.lan";

bool fetchedForLan(int fd) {
  char buf[8];
  // The presence of a value is what counts, not its content; a missing attribute gives -1.
  return ::fgetxattr(fd, kLanAttr, buf, sizeof buf) > 0;
}

int64_t nanos(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Removes `name` unless some process has it open: a write lease is granted
// only on a file nobody else holds open, and an open that comes after it
// waits until the lease is given up, by which time the name is gone and
// the opener reads the whole file it found.
bool removeUnused(int dir_fd, const std::string& name) {
  UniqueFd fd(::openat(dir_fd, name.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return false;
  if (::fcntl(fd.Get(), F_SETLEASE, F_WRLCK) != 0) return false;
  struct stat held {
  }, named{};
  // The name may have been given to another file since the open. The lease covers only the inode
  // behind fd, so the name is removed only while it still leads there.
  bool same =
      ::fstat(fd.Get(), &held) == 0 &&
      ::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      held.st_ino == named.st_ino && held.st_dev == named.st_dev;
  bool removed = same && ::unlinkat(dir_fd, name.c_str(), 0) == 0;
  (void)::fcntl(fd.Get(), F_SETLEASE, F_UNLCK);
  return removed;
}

}  // namespace

void MarkFetchedForLan(const std::string& path) {
  (void)::lsetxattr(path.c_str(), kLanAttr, "1", 1, 0);
}

void NoteUsed(const std::string& cache_dir, std::string_view name) {
  if (!IsServableName(name)) return;
  const std::string path = cache_dir + "/" + std::string(name);
  // Only the access time is set; UTIME_OMIT leaves the modification time as it was.
  timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  (void)::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void FetchQuota::SetInstalled(std::set<std::string> names) {
  std::lock_guard<std::mutex> lock(mu_);
  installed_ = std::move(names);
}

// With 20 GiB configured on a file system of 100 GiB the result is 10 GiB. A failed statvfs gives
// 0, so that nothing fits.
uint64_t FetchQuota::Limit(uint64_t configured) {
  struct statvfs fs {};
  if (::statvfs(cache_dir_.c_str(), &fs) != 0) return 0;
  uint64_t tenth = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize / 10;
  return std::min(configured, tenth);
}

// The map is keyed by access time, so walking it from the start meets the least recently used file
// first, and files with equal times are all kept. When the directory can't be opened, total holds
// the reservations alone.
std::multimap<int64_t, FetchQuota::Counted> FetchQuota::scanLocked(
    uint64_t& total) {
  std::multimap<int64_t, Counted> files;
  total = 0;
  for (const auto& [name, bytes] : reserved_) total += bytes;
  DIR* dir = ::opendir(cache_dir_.c_str());
  if (dir == nullptr) return files;
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (!IsServableName(name) || installed_.contains(name)) continue;
    UniqueFd fd(::openat(::dirfd(dir), entry->d_name,
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !fetchedForLan(fd.Get())) {
      continue;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    total += size;
    int64_t at = nanos(st.st_atim);
    files.emplace(at, Counted{std::move(name), size, at});
  }
  ::closedir(dir);
  return files;
}

uint64_t FetchQuota::Used() {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t total = 0;
  (void)scanLocked(total);
  return total;
}

bool FetchQuota::MakeRoom(uint64_t more, uint64_t configured,
                          const std::string& name, bool reserve) {
  uint64_t limit = Limit(configured);
  std::lock_guard<std::mutex> lock(mu_);
  if (more > limit) return false;
  uint64_t total = 0;
  std::multimap<int64_t, Counted> files = scanLocked(total);
  // Room for at least one byte: a service at its quota takes nothing new.
  uint64_t want = std::max<uint64_t>(more, 1);
  // With a limit of 100, 95 counted and 10 wanted, removing a file of 6 leaves 89 + 10 = 99, and
  // the loop stops there.
  if (total + want > limit) {
    // The state lock matters only when something has to be removed: a fetch that fits goes ahead
    // during a run.
    if (DirLockHeld(state_dir_)) return false;
    UniqueFd dir(
        ::open(cache_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) return false;
    for (const auto& [at, f] : files) {
      if (total + want <= limit) break;
      // A file in use is passed over and the next oldest is tried; its size stays in the total.
      if (!removeUnused(dir.Get(), f.Name)) continue;
      total -= f.Size;
      LogLine("udpsocket: removed " + f.Name +
              ", fetched for the LAN, to make room (" + std::to_string(f.Size) +
              " bytes)");
    }
    if (total + want > limit) return false;
  }
  if (reserve) reserved_[name] = more;
  return true;
}

void FetchQuota::Release(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  reserved_.erase(name);
}

}  // namespace vorlets
