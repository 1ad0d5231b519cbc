// An archive on its way into the package cache: written under a hidden name
// of the cache directory and renamed to its own name once it is whole and
// verified. The sharing service announces and serves such a file while it
// grows, so the writer tells readers how it is going, through the file
// itself:
//   - the writer holds an exclusive flock on it from its creation until it
//     has either renamed it into place or given it up; a reader that can
//     take a shared lock knows the writer is gone (done, failed or killed);
//   - the extended attribute user.vorlets.length holds the length the source
//     declared (decimal), or "-1" when it declared none; it is missing while
//     the source has not answered yet;
//   - user.vorlets.done is set once the file stands under its own name,
//     before the lock is released.
// On a file system without user attributes the reader falls back to the
// file's size and to whether the inode stands under the archive's name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vorlets {

// Who writes the file: a run of the program downloading for itself, or the
// sharing service fetching for the machines of the LAN.
enum class PartialKind { kDownload, kFetch };

// "." + file name + ".download" (or ".fetch"), the file name cut so that the
// result stays within 255 bytes.
std::string PartialName(std::string_view file_name, PartialKind kind);

// Writer side. Takes the exclusive lock, waiting a moment for a reader's
// probe to end. Fails when the file stays locked: anyone who can read the
// cache can hold a lock on it, and that must not stop the download (its
// readers then take the writer for gone and serve nothing of it).
Result<void> LockPartial(int fd);
// Records the declared length (-1: none). Best effort: a file system
// without user attributes leaves readers to the size alone.
void RecordDeclaredLength(int fd, int64_t length);
// Marks the file whole; called once it stands under its own name.
void MarkPartialDone(int fd);

// Reader side: what the writer has said so far.
struct PartialState {
  // The writer still holds its lock.
  bool WriterAlive = false;
  // The declared length, -1 for none; nullopt while the source has not
  // answered.
  std::optional<int64_t> Declared;
  // The writer marked it whole.
  bool Done = false;
};
PartialState ReadPartialState(int fd);

// Removes from `dir` the hidden files of `kind` ("." + name + ".download" or
// ".fetch", regular files, links never followed) that no process holds a
// lock on: their writer was killed, and no reader is looking at them. Each
// is removed while this holds an exclusive lock on it, and only while the
// name still stands for the file that was tested. Nothing is reported.
void RemoveAbandonedPartials(const std::string& dir, PartialKind kind);

}  // namespace vorlets
