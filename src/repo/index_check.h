// Checking a package index the way its readers will use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vorlets {

// Every problem of the index at `index`, one line each (no newline), naming
// the realname(s) involved, in this order: for each row by realname, a
// realname that is no plain directory name or is reserved
// (ValidatePackageName), a column the client can't read, a hash that is not 64
// lowercase hexadecimal characters, a mirrors text the client can't parse, and
// with `pool` an archive (the pool directory + "/" + the file name of the row's
// first URL) that is missing, whose SHA-256 differs, or (with the SHA-256 the
// index says) that doesn't decode whole (CheckArchiveWhole); then a realname
// held by several rows; a dependency that names no realname of the index; two
// rows of one family with the same serial; each dependency cycle, as its chain.
// Empty when the index is clean. Failure: an index that can't be read at all
// (missing, not a database, no packages table). The index is opened
// read-only.
Result<std::vector<std::string>> CheckIndex(
    const std::string& index, const std::optional<std::string>& pool);

// What a client that trusts the public key at `key` would refuse, one line
// each: a signature file INDEX.sig that is missing, or that doesn't verify
// the index's bytes under the key (stale, or made with another key); an
// index whose repository table is missing or can't be read ("INDEX: records
// no generation (REASON)"); one generated more than a day after `now`
// (seconds since 1970); and one whose repository table says it has expired
// at `now` or expires within a day of it. Failure: a key that can't be read,
// a signature file or an index that can't be read.
Result<std::vector<std::string>> CheckIndexSignature(const std::string& index,
                                                     const std::string& key,
                                                     int64_t now);

}  // namespace vorlets
