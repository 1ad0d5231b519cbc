/*
 * Wraps SQLite's C interface so that failures come back as Result values. A Database opens its
 * connection when a handle is first asked for and keeps finished statements by their text for
 * reuse. Rows takes a kept statement or prepares one, binds the parameters and steps through the
 * result; closing it hands the statement back. Exec and the Query functions are built on Rows.
 * Column readers need a current row, so Next must have returned true before them.
 */
#include "store/sqlite.h"

#include <sqlite3.h>

#include "base/text.h"

namespace vorlets {
namespace {

constexpr const char* kNoRows = "sql: no rows in result set";
constexpr const char* kExistsSql =
    "SELECT EXISTS(SELECT 1 FROM packages WHERE realname = ?  LIMIT 1)";

Error sqlFailure(int code, std::string_view errmsg) {
  return Error{.Message = SqliteFailureText(code, errmsg),
               .Kind = code == SQLITE_NOTADB ? ErrorKind::kNotADatabase
                                             : ErrorKind::kSql,
               .SqliteCode = code};
}

}  // namespace

std::string SqliteFailureText(int code, std::string_view errmsg) {
  std::string g = sqlite3_errstr(code);
  std::string text = g;
  // The detail is added only when it differs from the code's standard text: code 1 gives "SQL
  // logic error: no such table: packages (1)", code 26 just "file is not a database (26)".
  if (errmsg != g) {
    text += ": ";
    text.append(errmsg);
  }
  text += " (" + std::to_string(code) + ")";
  if (code == SQLITE_BUSY) text += " (SQLITE_BUSY)";
  return text;
}

// sqlite3_close_v2 accepts a connection that still has statements and frees it once the last one
// is finalized, so the order in which the two go doesn't matter.
void Database::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

void Database::Finalizer::operator()(sqlite3_stmt* s) const {
  sqlite3_finalize(s);
}

// Opens the connection once and returns the same one afterwards. A failed open stores nothing, so
// the next call tries again.
Result<sqlite3*> Database::Handle() {
  if (db_) return db_.get();
  sqlite3* raw = nullptr;
  const int flags = mode_ == OpenMode::kReadOnly
                        ? SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX
                        : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                              SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
  int rc = sqlite3_open_v2(path_.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, so it is copied into the error before the close. SQLite
    // can leave `raw` null when it runs out of memory; the code's general text serves then.
    Error err = sqlFailure(rc, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    // A failed open usually still yields a handle that has to be closed; closing null does
    // nothing.
    sqlite3_close_v2(raw);
    return std::unexpected(err);
  }
  sqlite3_extended_result_codes(raw, 1);
  db_.reset(raw);
  return raw;
}

// SQLite keeps only the message of the latest call on the connection, so this must come right
// after the call that failed.
Error Database::Failure(int code) {
  return sqlFailure(code,
                    db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(code));
}

// The statement leaves the map while in use. A second Rows with the same text, opened meanwhile,
// finds nothing and prepares its own, so two cursors never step one statement.
Database::Statement Database::TakeKept(const std::string& sql) {
  auto it = kept_.find(sql);
  if (it == kept_.end()) return nullptr;
  Statement stmt = std::move(it->second);
  kept_.erase(it);
  return stmt;
}

// The reset ends the statement's hold on the database, and clearing the bindings keeps old
// parameters out of the next use. Per text one idle statement is kept; a second one replaces and
// finalizes the first. `stmt` must not be null.
void Database::Keep(const std::string& sql, Statement stmt) {
  sqlite3_reset(stmt.get());
  sqlite3_clear_bindings(stmt.get());
  kept_.insert_or_assign(sql, std::move(stmt));
}

// A constructor can't return a failure, so a failed open, prepare or bind is stored and comes out
// of the first Next.
Rows::Rows(Database& db, std::string_view sql, std::vector<SqlParam> params)
    : db_(&db), sql_(sql) {
  auto handle = db.Handle();
  if (!handle) {
    failure_ = handle.error();
    return;
  }
  stmt_ = db.TakeKept(sql_);
  if (!stmt_) {
    sqlite3_stmt* raw = nullptr;
    // The length is passed because a string_view need not end in a zero byte. With no tail pointer
    // asked for, only the first statement of `sql` is run.
    int rc = sqlite3_prepare_v2(*handle, sql.data(),
                                static_cast<int>(sql.size()), &raw, nullptr);
    if (rc != SQLITE_OK) {
      failure_ = db.Failure(rc);
      sqlite3_finalize(raw);
      return;
    }
    stmt_.reset(raw);
  }
  sqlite3_stmt* raw = stmt_.get();
  int rc = SQLITE_OK;
  // SQLite numbers parameters from 1 but columns from 0.
  int index = 1;
  for (const SqlParam& p : params) {
    if (const auto* text = std::get_if<std::string_view>(&p)) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string need only last until
      // the constructor returns.
      rc = sqlite3_bind_text64(raw, index, text->data(), text->size(),
                               SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_int64(
          raw, index, static_cast<sqlite3_int64>(std::get<uint64_t>(p)));
    }
    if (rc != SQLITE_OK) {
      failure_ = db.Failure(rc);
      // Finalized here, not kept; with `stmt_` null, a later Close has nothing to hand back.
      stmt_.reset();
      return;
    }
    ++index;
  }
}

void Rows::Close() {
  if (stmt_) db_->Keep(sql_, std::move(stmt_));
}

// A failure sticks: further calls return it without stepping again. Callers must stop at the first
// false, since stepping a finished statement starts it over. After Close the answer is false.
Result<bool> Rows::Next() {
  if (failure_) return std::unexpected(*failure_);
  if (!stmt_) return false;
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  failure_ = db_->Failure(rc);
  return std::unexpected(*failure_);
}

std::string Rows::ColumnName(int col) {
  const char* name = sqlite3_column_name(stmt_.get(), col);
  return name ? name : "";
}

int Rows::ColumnCount() {
  return stmt_ ? sqlite3_column_count(stmt_.get()) : 0;
}

SqlValue Rows::Value(int col) {
  switch (sqlite3_column_type(stmt_.get(), col)) {
    case SQLITE_NULL:
      return std::monostate{};
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(stmt_.get(), col));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_.get(), col);
    // Text and blobs both come back as their bytes, zero bytes included. For an empty blob SQLite
    // returns a null pointer, which std::string must not be given.
    default: {
      const void* p = sqlite3_column_blob(stmt_.get(), col);
      int n = sqlite3_column_bytes(stmt_.get(), col);
      return p ? std::string(static_cast<const char*>(p),
                             static_cast<size_t>(n))
               : std::string();
    }
  }
}

namespace {
std::string scanError(int col, const std::string& name, std::string_view what) {
  return "sql: Scan error on column index " + std::to_string(col) +
         ", name \"" + name + "\": " + std::string(what);
}
}  // namespace

Result<std::string> Rows::Text(int col) {
  // NULL has to be caught first, because sqlite3_column_text returns a null pointer for it. Other
  // types are converted by SQLite, so the integer 7 reads as "7".
  if (sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL) {
    return Fail(scanError(col, ColumnName(col),
                          "converting NULL to string is unsupported"));
  }
  const unsigned char* p = sqlite3_column_text(stmt_.get(), col);
  int n = sqlite3_column_bytes(stmt_.get(), col);
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

Result<std::optional<std::string>> Rows::TextOrNull(int col) {
  if (sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL) {
    return std::optional<std::string>();
  }
  auto text = Text(col);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<uint64_t> Rows::Uint64(int col) {
  if (sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL) {
    return Fail(scanError(col, ColumnName(col),
                          "converting NULL to uint64 is unsupported"));
  }
  // Going through the text lets an integer 42 and a text '42' read alike, while 'x' gives the scan
  // error.
  auto text = Text(col);
  if (!text) return std::unexpected(text.error());
  auto v = ParseUint64(*text);
  if (!v) {
    return Fail(
        scanError(col, ColumnName(col),
                  "converting \"" + *text + "\" to a uint64: invalid syntax"));
  }
  return *v;
}

Result<bool> Rows::Bool(int col) {
  // Only the integers 0 and 1 count: a 2 or a text '1' falls through to the failure, which shows
  // the value.
  if (sqlite3_column_type(stmt_.get(), col) == SQLITE_INTEGER) {
    sqlite3_int64 v = sqlite3_column_int64(stmt_.get(), col);
    if (v == 0) return false;
    if (v == 1) return true;
  }
  auto text = TextOrNull(col);
  std::string shown = text ? text->value_or("NULL") : "NULL";
  return Fail(
      scanError(col, ColumnName(col),
                "converting \"" + shown + "\" to a bool: invalid syntax"));
}

Result<void> Exec(Database& db, std::string_view sql,
                  std::vector<SqlParam> params) {
  Rows rows(db, sql, std::move(params));
  // Steps to the end and discards any rows, since a statement has finished its work only when
  // SQLite reports it done.
  while (true) {
    auto more = rows.Next();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
  }
}

namespace {
// Uses the first row and ignores the rest; no row at all is the kNoRows failure. `read` returns a
// value of its own, so nothing points into the statement once `rows` is gone.
template <typename T, typename Read>
Result<T> queryOne(Database& db, std::string_view sql,
                   std::vector<SqlParam> params, Read read) {
  Rows rows(db, sql, std::move(params));
  auto more = rows.Next();
  if (!more) return std::unexpected(more.error());
  if (!*more) return Fail(kNoRows);
  return read(rows);
}
}  // namespace

Result<std::string> QueryText(Database& db, std::string_view sql,
                              std::vector<SqlParam> params) {
  return queryOne<std::string>(db, sql, std::move(params),
                               [](Rows& r) { return r.Text(0); });
}

Result<std::optional<std::string>> QueryTextOrNull(
    Database& db, std::string_view sql, std::vector<SqlParam> params) {
  return queryOne<std::optional<std::string>>(
      db, sql, std::move(params), [](Rows& r) { return r.TextOrNull(0); });
}

Result<uint64_t> QueryUint64(Database& db, std::string_view sql,
                             std::vector<SqlParam> params) {
  return queryOne<uint64_t>(db, sql, std::move(params),
                            [](Rows& r) { return r.Uint64(0); });
}

// Suits SELECT EXISTS, which yields exactly one row holding 0 or 1, so the no-rows failure can't
// arise there.
Result<bool> QueryBool(Database& db, std::string_view sql,
                       std::vector<SqlParam> params) {
  return queryOne<bool>(db, sql, std::move(params),
                        [](Rows& r) { return r.Bool(0); });
}

Result<bool> HasRealname(Database& db, std::string_view realname) {
  return QueryBool(db, kExistsSql, {realname});
}

}  // namespace vorlets
