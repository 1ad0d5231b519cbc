#pragma once

#include <string>

#include "base/error.h"
#include "base/paths.h"
#include "store/sqlite.h"

namespace vorlets {

// The cache directory + "/" + file name, the name used unchanged.
std::string CachePath(const Paths& paths, const std::string& file_name);

// Where a download of `file_name` is written until its whole body has
// arrived and matched its digest: a hidden name ("." + file name +
// ".download", the file name cut to keep it within 255 bytes) in the cache
// directory, which the sharing service serves only as a download in
// progress (base/partial_download.h). One per file name, so that a download
// cut short is replaced by the next one.
std::string DownloadTempPath(const Paths& paths, const std::string& file_name);

// False only when the cache path doesn't exist; any other outcome of its
// status (a directory, permission denied, ...) counts as present.
bool CheckDownloaded(const Paths& paths, const std::string& file_name);

// Compares the SHA-256 of the cached file with the index's hash for
// `realname`; removes a file that doesn't match. A file that can't be
// opened ends the run ("error reading new file", Ending::kExit), and so does
// a hash that can't be read from the index (its failure's text,
// Ending::kPanic). The hash is read on `index` when given, else on a
// handle of its own.
Result<void> Validate(const Paths& paths, const std::string& file_name,
                      const std::string& realname, Database* index = nullptr);

// Validate for the file at `path` just written whole by this process (still
// under its temporary name), whose SHA-256 (`digest`, lowercase
// hexadecimal) was computed from the bytes as they were written: the same
// steps, checks and messages, the file opened but not read again; a file
// that doesn't match is removed from `path`.
Result<void> ValidateWritten(const Paths& paths, const std::string& path,
                             const std::string& realname,
                             const std::string& digest,
                             Database* index = nullptr);

}  // namespace vorlets
