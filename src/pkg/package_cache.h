#pragma once

#include <string>

#include "archive/cache_writer.h"
#include "base/error.h"
#include "base/paths.h"
#include "store/sqlite.h"

namespace vorlets {

// The cache directory + "/" + file name, the name used unchanged.
std::string CachePath(const Paths& paths, const std::string& file_name);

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

// Validate for an archive just written whole by `file`, still under its
// hidden name, whose SHA-256 was computed as the bytes were written: the same
// steps, checks and messages, the file opened but not read again. A file that
// matches takes the archive's own name (CacheWriter::Commit, whose failure is
// returned); one that doesn't is removed from its hidden name. The hash is
// read on `index` when given.
Result<void> ValidateAndCommit(const Paths& paths, CacheWriter& file,
                               const std::string& realname,
                               Database* index = nullptr);

}  // namespace vorlets
