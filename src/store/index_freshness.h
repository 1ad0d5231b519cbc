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

// How far ahead of a reader's clock an index may say it was generated: a
// clock set a little wrong is no reason to refuse an index, one a day
// ahead is.
inline constexpr int64_t kGeneratedClockSkew = int64_t{24} * 60 * 60;

struct IndexFreshness {
  int64_t Generated = 0;  // seconds since 1970 (UTC), larger for each change
  std::optional<int64_t> ValidUntil;  // none: the index doesn't expire
};

// The row of the repository table; nullopt when the index has no such table.
// Failures: a file that isn't a database; a table without exactly one row
// whose `generated` is an integer and whose `valid_until` is an integer or
// NULL ("the repository table holds no readable generation"); a table whose
// columns can't be read ("the repository table can't be read: " and the
// database's text, for a column missing).
Result<std::optional<IndexFreshness>> ReadIndexFreshness(Database& db);

// Creates the table when missing and makes `f` its only row.
Result<void> WriteIndexFreshness(Database& db, const IndexFreshness& f);

}  // namespace vorlets
