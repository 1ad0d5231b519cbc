// The one way an archive is written into the package cache, by a run of the
// program downloading for itself and by the sharing service fetching for
// the LAN alike: under the hidden name of a file on its way
// (base/partial_download.h), created afresh and locked, its declared length
// recorded, hashed as the bytes are written, and given its own name only
// once their SHA-256 is the one expected, then marked done. Each caller
// keeps only its policy: where the bytes come from, what it shows, what it
// bounds and when it gives up.
//
// The hidden file is created with O_CREAT | O_EXCL | O_NOFOLLOW (never
// through a symbolic link or into a file someone else made) and mode 0644:
// only its writer can change it, whatever the file-creation mask. A leftover
// of a writer that was killed is removed first; the cache's writers are one
// per hidden name (a run holds the state directory's lock, the service
// fetches a name once at a time), so a leftover is never a live writer's.
//
// A writer that is destroyed before Commit succeeded removes its hidden file
// and releases the lock, so readers learn that it failed; a writer that is
// killed releases the lock with the process and leaves the hidden file for
// the next writer (or the service's start) to remove. No name but the
// hidden one is ever touched before the digest matched.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/sha256_behind.h"
#include "base/error.h"
#include "base/partial_download.h"
#include "base/unique_fd.h"

namespace vorlets {

class CacheWriter {
 public:
  // Starts writing `file_name` into the existing directory `cache_dir`.
  // Failures, all named after the archive's own path (cache_dir + "/" +
  // file_name) as if it were written there: "open PATH: <system text>" when
  // the directory can't be opened, the hidden file can't be created, the
  // name is longer than a file name can be (ENAMETOOLONG), or a directory
  // stands under it (EISDIR). Nothing is left behind by a failure.
  static Result<CacheWriter> Create(const std::string& cache_dir,
                                    const std::string& file_name,
                                    PartialKind kind);

  CacheWriter(CacheWriter&&) noexcept = default;
  CacheWriter& operator=(CacheWriter&&) = delete;
  CacheWriter(const CacheWriter&) = delete;
  CacheWriter& operator=(const CacheWriter&) = delete;
  // Abandon, unless committed.
  ~CacheWriter();

  // Takes the writer's exclusive lock (LockPartial): while it is held,
  // readers take the file for one on its way. A caller that can't have the
  // lock decides whether to write anyway (readers then take the writer for
  // gone and serve nothing of it).
  Result<void> Lock();
  // The length the source declared, -1 for none.
  void RecordLength(int64_t declared);

  // Appends `bytes` to the file and to the digest. A failure reads "write
  // PATH: <system text>" with the archive's own path.
  Result<void> Write(std::string_view bytes);
  uint64_t Written() const { return written_; }

  // The SHA-256 of every byte written, 64 lowercase hexadecimal characters.
  // Ends the writing: Write fails after it.
  const std::string& HexDigest();

  // When the digest equals `expected_digest`: renames the hidden file to the
  // archive's own name (replacing a file there), marks it done and releases
  // the lock. Otherwise the hidden file is removed, the lock released and
  // the archive's own name left as it was. Failures: "SHA-256 D instead of
  // E" (or, when the removal fails, its "remove HIDDEN: <system text>");
  // "HIDDEN: replaced by another file" when the hidden name no longer holds
  // this writer's file (which is then left alone); "rename HIDDEN PATH:
  // <system text>", the hidden file removed.
  Result<void> Commit(std::string_view expected_digest);

  // Removes the hidden file and releases the lock, now. Failure: "remove
  // HIDDEN: <system text>" (the lock is released all the same).
  Result<void> Abandon();

  const std::string& Path() const { return path_; }
  const std::string& HiddenPath() const { return hidden_path_; }

 private:
  CacheWriter() = default;
  Result<void> removeHidden();

  UniqueFd dir_;
  UniqueFd file_;
  std::string file_name_;
  std::string hidden_name_;
  std::string path_;
  std::string hidden_path_;
  std::unique_ptr<Sha256Behind> hash_;
  std::optional<std::string> digest_;
  uint64_t written_ = 0;
};

}  // namespace vorlets
