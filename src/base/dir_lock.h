// One run at a time: the commands that change the state directory, the
// package root or the package cache hold an exclusive advisory lock (flock)
// on the state directory itself for their whole life. The lock is on a
// descriptor of the directory, so no file is added to it; it goes away with
// the process however that ends, and is not passed to the programs the run
// starts.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/paths.h"
#include "base/unique_fd.h"

namespace vorlets {

class DirLock {
 public:
  DirLock() = default;  // holds nothing
  explicit DirLock(UniqueFd fd) : fd_(std::move(fd)) {}
  bool Held() const { return fd_.Valid(); }

 private:
  UniqueFd fd_;
};

// Takes the lock on `dir`, waiting while another run holds it; a run that
// has to wait first writes one log line, "waiting for another run of vorlets
// to finish (pid N)", without the part in brackets when the holder's PID
// can't be found. A `dir` that doesn't exist (or can't be opened) gives a
// DirLock that holds nothing, so the caller behaves as without a lock. Fails
// only when the lock itself can't be taken: "lock DIR: <system text>".
Result<DirLock> LockDir(const std::string& dir);

// LockDir on the state directory for a command's life; a lock that can't be
// taken ends the run with a fatal exit (Ending::kExit), its failure as the
// log line. Once the lock is held, the hidden files that downloads of killed
// runs left in the package cache (".NAME.download", locked by no process)
// are removed: no other run is downloading now.
Result<DirLock> LockStateDir(const Paths& paths);

// The PID of the process holding a granted lock on the file (`dev`, `ino`)
// in the text of /proc/locks; 0 when none is listed, or the holder is in
// another PID namespace (the kernel shows it as 0 there too).
pid_t LockHolder(std::string_view proc_locks, dev_t dev, ino_t ino);
// Whether the text of /proc/locks lists a granted lock on (`dev`, `ino`),
// with the holder's PID (0 when it can't be told).
std::optional<pid_t> FindLock(std::string_view proc_locks, dev_t dev,
                              ino_t ino);
// Whether a run holds the lock on `dir` now (in any PID namespace).
bool DirLockHeld(const std::string& dir);

}  // namespace vorlets
