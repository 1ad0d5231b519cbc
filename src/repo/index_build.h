// Building the package index on the mirror side: rows made from package
// archives, added to or removed from an index file. Each change is made on
// a copy beside the index, which is renamed over it only when complete, so
// that a reader (or a mirror serving the file) sees the old index or the
// whole new one, never a part. Changes to the indexes of one directory are
// serialised by a lock on the directory, so concurrent runs lose no row;
// under the lock, the copies that killed runs left are removed. Every
// change writes the one-row table `repository` as well: `generated`, the
// time of the change in seconds since 1970 (UTC), always above the value
// before it, and `valid_until`, when the index stops being valid (NULL:
// never), which only SetIndexExpiry changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vorlets {

struct IndexRow {
  std::string Realname;
  std::string Name;
  std::string Version;
  std::string Description;
  std::string Dependencies;  // joined with single spaces; empty: none (NULL)
  std::string Mirrors;       // the URLs joined with single spaces
  uint64_t Serial = 0;
  std::string Hash;
  std::string Family;
};

// The row of the archive at `archive`, read with the installer's manifest
// reader: name = `name` or else the family, hash = the archive's SHA-256,
// mirrors = each base URL (trailing "/" dropped) + "/" + the archive's file
// name. Failures name the archive: a manifest that can't be read, an unsafe
// package name, a dependency that is empty or holds white space, a serial
// above 2^63 - 1 (the largest an SQLite integer holds), a base URL with
// white space, a file name that a URL would not carry unchanged, or an
// archive that doesn't decode whole (CheckArchiveWhole).
Result<IndexRow> IndexRowFor(const std::string& archive,
                             const std::vector<std::string>& mirror_bases,
                             const std::optional<std::string>& name);

// Adds each row to the index at `index` (created with the packages table
// and its indexes when missing), replacing any row of the same realname.
// Failures leave the index as it was.
Result<void> AddIndexRows(const std::string& index,
                          const std::vector<IndexRow>& rows);

// Drops the rows of `realnames`. A realname the index does not hold fails
// ("REALNAME: not in INDEX") and leaves the index as it was.
Result<void> RemoveIndexRows(const std::string& index,
                             const std::vector<std::string>& realnames);

// Sets the index's expiry (the repository table's `valid_until`, seconds
// since 1970) and gives it a new generation, like any other change.
Result<void> SetIndexExpiry(const std::string& index, int64_t valid_until);

// A path SQLite opens as it is, even with URI file names switched on.
std::string SqlitePlainPath(const std::string& path);

}  // namespace vorlets
