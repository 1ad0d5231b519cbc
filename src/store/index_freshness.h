// When a package index was made: its `repository` table, one row written by
// the publisher each time it changes the index. A client that trusts the
// publisher's key compares it with the index it has, so that a mirror can't
// hand out an older signed index again (a rollback) or the same one forever
// (a freeze). Readers of the packages table never look at it.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "store/sqlite.h"

namespace vorlets {

struct IndexFreshness {
  int64_t Generated = 0;  // seconds since 1970 (UTC), larger for each change
  std::optional<int64_t> ValidUntil;  // none: the index doesn't expire
};

// The row of the repository table; nullopt when the index has no such table.
// Failures: a file that isn't a database, and a table without exactly one
// row whose `generated` is an integer and whose `valid_until` is an integer
// or NULL ("the repository table holds no readable generation").
Result<std::optional<IndexFreshness>> ReadIndexFreshness(Database& db);

// Creates the table when missing and makes `f` its only row.
Result<void> WriteIndexFreshness(Database& db, const IndexFreshness& f);

}  // namespace vorlets
