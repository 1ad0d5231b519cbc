#include "base/dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/log.h"
#include "base/partial_download.h"
#include "base/read_file.h"

namespace vorlets {
namespace {

// Far more than the lines of every lock a machine holds at once.
constexpr size_t kMaxProcLocks = size_t{4} << 20;

// The lock table, empty when it can't be read; a table cut off at the limit
// ends with its last whole line.
std::string readProcLocks() {
  Result<std::string> text = ReadFile("/proc/locks", kMaxProcLocks);
  if (!text) return "";
  if (text->size() == kMaxProcLocks) {
    size_t end = text->rfind('\n');
    text->resize(end == std::string::npos ? 0 : end + 1);
  }
  return std::move(*text);
}

}  // namespace

std::optional<pid_t> FindLock(std::string_view proc_locks, dev_t dev,
                              ino_t ino) {
  // A line per lock: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF",
  // the file as major:minor in hexadecimal and the inode in decimal. The
  // lines of waiters read "1: -> FLOCK ..." and so never match.
  char want[64];
  std::snprintf(want, sizeof want, "%02x:%02x:%lu", major(dev), minor(dev),
                static_cast<unsigned long>(ino));
  while (!proc_locks.empty()) {
    size_t end = proc_locks.find('\n');
    std::string_view line = proc_locks.substr(0, end);
    proc_locks.remove_prefix(end == std::string_view::npos ? proc_locks.size()
                                                           : end + 1);
    char kind[16], mode[16], access[16], file[64];
    long pid = 0;
    const std::string copy(line);
    if (std::sscanf(copy.c_str(), "%*d: %15s %15s %15s %ld %63s", kind, mode,
                    access, &pid, file) != 5) {
      continue;
    }
    if (std::string_view(kind) == "FLOCK" && std::string_view(file) == want) {
      return static_cast<pid_t>(pid > 0 ? pid : 0);
    }
  }
  return std::nullopt;
}

pid_t LockHolder(std::string_view proc_locks, dev_t dev, ino_t ino) {
  return FindLock(proc_locks, dev, ino).value_or(0);
}

bool DirLockHeld(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  return FindLock(readProcLocks(), st.st_dev, st.st_ino).has_value();
}

Result<DirLock> LockDir(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return DirLock();
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) return DirLock(std::move(fd));
  if (errno != EWOULDBLOCK) return SysFail("lock " + dir, errno);
  struct stat st;
  pid_t holder = 0;
  if (::fstat(fd.Get(), &st) == 0) {
    // The holder may let go between the failed try and this read; then no PID is found and the
    // line goes out without one.
    holder = LockHolder(readProcLocks(), st.st_dev, st.st_ino);
  }
  std::string line = "waiting for another run of vorlets to finish";
  if (holder > 0) line += " (pid " + std::to_string(holder) + ")";
  LogLine(line);
  // A signal can end the wait with EINTR and no lock taken, so the call is repeated.
  while (::flock(fd.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return SysFail("lock " + dir, errno);
  }
  return DirLock(std::move(fd));
}

Result<DirLock> LockStateDir(const Paths& paths) {
  Result<DirLock> lock = LockDir(paths.StateDir);
  if (!lock) return FailExit(lock.error().Message);
  if (lock->Held()) {
    RemoveAbandonedPartials(paths.CacheDir, PartialKind::kDownload);
  }
  return lock;
}

}  // namespace vorlets
