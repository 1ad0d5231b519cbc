// The SQLite layer shared by the package index and the installed registry.
//
// A Database is a handle on a path. Making one touches no file; the file is
// opened at the first statement with READWRITE | CREATE | URI | FULLMUTEX
// (or read-only, see OpenMode), extended result codes switched on, and no
// pragma, busy time-out or busy handler: a statement that meets another
// process's lock fails at once. Statements are prepared exactly as written and
// take bound parameters only. A statement that has run is reset and kept by
// its Database, so the next Rows with the same text on that handle binds it
// again instead of preparing it anew; a kept statement holds no lock.
//
// Failure texts: with c the extended result code, g = sqlite3_errstr(c) and
// m = sqlite3_errmsg: "g (c)" when m equals g, else "g: m (c)"; code 5 gets
// " (SQLITE_BUSY)" appended. Examples: "file is not a database (26)",
// "SQL logic error: no such table: packages (1)".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/error.h"

// SQLite's handles, opaque here: only the store's own files see SQLite.
struct sqlite3;
struct sqlite3_stmt;

namespace vorlets {

// Bound parameter: a text, or an unsigned 64-bit integer bound as the
// signed 64-bit integer with the same bits.
using SqlParam = std::variant<std::string_view, uint64_t>;

// A column value as SQLite stores it: NULL, INTEGER, REAL, or TEXT (a BLOB
// is read as its bytes, like a text).
using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;

// SQLite's own failures are of kind ErrorKind::kSql, with the result code in
// SqliteCode, except a file that is not a database (SQLite's result code 26),
// of kind ErrorKind::kNotADatabase (install by name tells it apart); the
// failures of reading a row as asked (no row, NULL, not a number) are of
// kind kOther.
std::string SqliteFailureText(int code, std::string_view errmsg);

// How a Database opens its file. kReadOnly is for readers that must leave
// the machine as it is: READONLY | FULLMUTEX, so a missing file is not
// created (the open fails with SQLite's cannot-open result, code 14) and
// nothing is ever written.
enum class OpenMode { kReadWriteCreate, kReadOnly };

class Database {
 public:
  explicit Database(std::string path,
                    OpenMode mode = OpenMode::kReadWriteCreate)
      : path_(std::move(path)), mode_(mode) {}
  Database(Database&&) = default;
  Database& operator=(Database&&) = default;

  const std::string& Path() const { return path_; }
  // Opens the file when not yet open. Fails with the failure text.
  Result<sqlite3*> Handle();
  // The failure for `code` with this handle's current message.
  Error Failure(int code);

  struct Finalizer {
    void operator()(sqlite3_stmt* s) const;
  };
  using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;
  // The kept statement of `sql`, taken out of the keeping; null when none.
  Statement TakeKept(const std::string& sql);
  // Resets `stmt`, clears its bindings and keeps it for its text.
  void Keep(const std::string& sql, Statement stmt);

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  std::string path_;
  OpenMode mode_;
  std::unique_ptr<sqlite3, Closer> db_;
  // Declared after the handle, so that they are finalized before it closes.
  std::unordered_map<std::string, Statement> kept_;
};

// A prepared, bound statement being stepped. Declared after its Database so
// that it finalizes first.
class Rows {
 public:
  // Prepares `sql` on `db` and binds `params` in order. A prepare failure
  // is kept and reported by the first Next().
  Rows(Database& db, std::string_view sql, std::vector<SqlParam> params);
  ~Rows() { Close(); }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  // Steps to the next row: true for a row, false at the end, or the failure.
  Result<bool> Next();

  // Column readers for the current row.
  Result<std::string> Text(int col);  // NULL fails
  Result<std::optional<std::string>> TextOrNull(int col);
  Result<uint64_t> Uint64(int col);  // via decimal text
  Result<bool> Bool(int col);        // 0 or 1
  // The value as stored, whatever its type.
  SqlValue Value(int col);
  // The statement's columns: their number and names.
  int ColumnCount();
  std::string ColumnName(int col);

  // Ends the statement at once (releases its locks); it goes back to its
  // Database for the next use of the same text.
  void Close();

 private:
  Database* db_;
  std::string sql_;
  Database::Statement stmt_;
  std::optional<Error> failure_;
};

// Runs a statement that returns no rows.
Result<void> Exec(Database& db, std::string_view sql,
                  std::vector<SqlParam> params = {});

// Single-row queries: the first row's column 0, the statement finished
// before returning. No row gives "sql: no rows in result set".
Result<std::string> QueryText(Database& db, std::string_view sql,
                              std::vector<SqlParam> params);
Result<std::optional<std::string>> QueryTextOrNull(
    Database& db, std::string_view sql, std::vector<SqlParam> params);
Result<uint64_t> QueryUint64(Database& db, std::string_view sql,
                             std::vector<SqlParam> params);
Result<bool> QueryBool(Database& db, std::string_view sql,
                       std::vector<SqlParam> params);

// The existence test, on either database: whether `packages` has a row of
// `realname`.
Result<bool> HasRealname(Database& db, std::string_view realname);

}  // namespace vorlets
