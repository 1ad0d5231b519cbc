// A file that replaces another whole: it is written under a temporary name
// in the same directory and renamed over the file it replaces only when it
// is complete, so that a reader sees the old file or the whole new one,
// never a part.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace vorlets {

class ReplacingFile {
 public:
  // Creates the temporary file exclusively (permission bits `mode` before
  // the umask), under the first name `temp_name(attempt)` for attempt = 0,
  // 1, ... that does not exist yet; 100 taken names end the attempts.
  // Failures of Create, Write and Commit's flush and close name `label`
  // ("open LABEL: <system text>"), or the temporary file when `label` is
  // empty.
  static Result<ReplacingFile> Create(
      std::string dest, const std::function<std::string(int)>& temp_name,
      mode_t mode, std::string label);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  // Removes the temporary file unless Commit succeeded.
  ~ReplacingFile();

  Result<void> Write(std::string_view bytes);

  // Flushes the file to disk, closes it and renames it over the destination
  // ("rename TEMP DEST: <system text>"). On failure the destination is
  // unchanged and the temporary file is removed.
  Result<void> Commit();

  const std::string& TempPath() const { return temp_; }

 private:
  ReplacingFile(UniqueFd fd, std::string temp, std::string dest,
                std::string label);
  void discard();

  UniqueFd fd_;
  std::string temp_;
  std::string dest_;
  std::string label_;
};

}  // namespace vorlets
