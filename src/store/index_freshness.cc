/*
 * Reads and writes the single row that dates an index. Reading first asks sqlite_master whether
 * the table is there, so that an index without one gives an empty optional, and then insists on
 * exactly one row of the right types. Writing creates the table if needed, empties it and inserts
 * the new row, in that order, on the caller's handle.
 */
#include "store/index_freshness.h"

#include <variant>

namespace vorlets {
namespace {

constexpr const char* kHasTableSql =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
    "name = 'repository')";
constexpr const char* kCreateSql =
    "CREATE TABLE IF NOT EXISTS repository (generated INTEGER NOT NULL, "
    "valid_until INTEGER)";
// Two rows are enough to tell a single row from several, however long the table is.
constexpr const char* kReadSql =
    "SELECT generated, valid_until FROM repository LIMIT 2";
constexpr const char* kClearSql = "DELETE FROM repository";
constexpr const char* kInsertSql =
    "INSERT INTO repository (generated, valid_until) VALUES (?, ?)";
constexpr const char* kInsertNoExpirySql =
    "INSERT INTO repository (generated, valid_until) VALUES (?, NULL)";

constexpr const char* kUnreadable =
    "the repository table holds no readable generation";

}  // namespace

Result<std::optional<IndexFreshness>> ReadIndexFreshness(Database& db) {
  Result<bool> has_table = QueryBool(db, kHasTableSql, {});
  if (!has_table) return std::unexpected(has_table.error());
  if (!*has_table) return std::optional<IndexFreshness>();
  Rows rows(db, kReadSql, {});
  std::optional<IndexFreshness> found;
  for (;;) {
    Result<bool> more = rows.Next();
    if (!more) {
      return Fail("the repository table can't be read: " +
                  more.error().Message);
    }
    if (!*more) break;
    if (found) return Fail(kUnreadable);  // more than one row
    SqlValue generated = rows.Value(0);
    SqlValue valid_until = rows.Value(1);
    const int64_t* g = std::get_if<int64_t>(&generated);
    const int64_t* v = std::get_if<int64_t>(&valid_until);
    // `v` is null both for NULL and for a wrong type, so the variant is asked again: (100, NULL)
    // means no expiry, while (100, 'x') fails.
    if (g == nullptr ||
        (v == nullptr &&
         !std::holds_alternative<std::monostate>(valid_until))) {
      return Fail(kUnreadable);
    }
    found = IndexFreshness{*g, v ? std::optional<int64_t>(*v) : std::nullopt};
  }
  // An empty table is a failure, unlike a missing one.
  if (!found) return Fail(kUnreadable);
  return found;
}

Result<void> WriteIndexFreshness(Database& db, const IndexFreshness& f) {
  if (auto r = Exec(db, kCreateSql); !r) return r;
  if (auto r = Exec(db, kClearSql); !r) return r;
  // An unsigned parameter is bound as the signed integer of the same bits.
  const uint64_t generated = static_cast<uint64_t>(f.Generated);
  // Rows binds only text and 64-bit integers, so the NULL has to stand in the statement itself.
  if (!f.ValidUntil) return Exec(db, kInsertNoExpirySql, {generated});
  return Exec(db, kInsertSql,
              {generated, static_cast<uint64_t>(*f.ValidUntil)});
}

}  // namespace vorlets
