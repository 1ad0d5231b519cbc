/*
 * Runs the read-only queries on the index and the registry and returns their rows as name and
 * value pairs. Most of them go through ReadRows, which copies the whole result into memory, so
 * that no statement is left running when a caller gets its rows. Two queries join both files by
 * attaching one to the other's handle. Opening checks that a file exists before SQLite sees it,
 * and query failures get the file's path in front.
 */
#include "store/query.h"

#include <sys/stat.h>

#include <cerrno>

namespace vorlets {
namespace {

// ?1 appears three times but is one parameter, so callers bind the text once. instr compares
// literally: a % or _ in the text is no wildcard. A NULL description doesn't hide a row whose name
// matches, since true OR NULL is true.
constexpr const char* kSearchSql =
    "SELECT * FROM packages WHERE instr(lower(name), lower(?1)) OR "
    "instr(lower(realname), lower(?1)) OR instr(lower(description), "
    "lower(?1)) ORDER BY realname";
constexpr const char* kNamedSql =
    "SELECT * FROM packages WHERE realname = ?1 OR name = ?1 ORDER BY "
    "realname";
constexpr const char* kAllSql = "SELECT * FROM packages";
constexpr const char* kOneSql = "SELECT * FROM packages WHERE realname = ?";
constexpr const char* kNewestSql =
    "SELECT * FROM packages WHERE family = ? ORDER BY serial DESC LIMIT 1";
// The subquery is NewestOfFamily's statement with the family taken from the
// registry row, so that SQLite picks the same row among equal serials.
constexpr const char* kAttachIndexSql = "ATTACH DATABASE ?1 AS idx";
// `main` is the registry and `idx` the attached index. The subquery finds one rowid for each
// registry row; for a family without builds it is NULL, which equals no rowid, so the join drops
// the row. The typeof test leaves out families that are NULL or not text.
constexpr const char* kNewestOfInstalledSql =
    "SELECT r.realname, r.version, r.serial, n.realname, n.version, n.serial "
    "FROM main.packages AS r JOIN idx.packages AS n ON n.rowid = (SELECT "
    "rowid FROM idx.packages WHERE family = r.family ORDER BY serial DESC "
    "LIMIT 1) WHERE typeof(r.family) = 'text' ORDER BY r.rowid";
constexpr const char* kAttachRegistrySql = "ATTACH DATABASE ?1 AS reg";
constexpr const char* kDetachRegistrySql = "DETACH DATABASE reg";
// IN only tests membership, so a realname repeated in the registry doesn't repeat index rows.
constexpr const char* kOfInstalledSql =
    "SELECT * FROM main.packages WHERE realname IN (SELECT realname FROM "
    "reg.packages)";
constexpr const char* kRealnamesSql = "SELECT realname FROM packages";
constexpr const char* kHasTableSql =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name "
    "= 'packages')";

std::unexpected<Error> FailIn(const Database& db, std::string_view text) {
  return Fail(db.Path() + ": " + std::string(text));
}

// All or nothing: a step that fails midway drops the rows already gathered and returns the failure
// alone.
Result<std::vector<TableRow>> ReadRows(Database& db, std::string_view sql,
                                       std::vector<SqlParam> params) {
  Rows rows(db, sql, std::move(params));
  std::vector<TableRow> out;
  while (true) {
    auto more = rows.Next();
    if (!more) return FailIn(db, more.error().Message);
    if (!*more) return out;
    TableRow row;
    // The count is taken from the statement, because SELECT * yields whatever columns the table
    // has.
    const int n = rows.ColumnCount();
    row.reserve(static_cast<size_t>(n));
    for (int col = 0; col < n; ++col) {
      row.push_back({rows.ColumnName(col), rows.Value(col)});
    }
    out.push_back(std::move(row));
  }
}

// False when `path` does not exist; a failure for any other stat failure.
Result<bool> Exists(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return true;
  // Only ENOENT means absent. Another error, such as EACCES on a directory, must not pass for a
  // machine without the file.
  if (errno == ENOENT) return false;
  return SysFail("stat " + path, errno);
}

}  // namespace

Result<Database> OpenIndexForQuery(const Paths& paths) {
  const std::string path = paths.IndexPath();
  Result<bool> exists = Exists(path);
  if (!exists) return std::unexpected(exists.error());
  // Database opens its file at the first use, so without this check a missing index would show up
  // only at the first query, with SQLite's text.
  if (!*exists) return SysFail("open " + path, ENOENT);
  return Database(path, OpenMode::kReadOnly);
}

Result<bool> HasPackagesTable(const std::string& path) {
  Result<bool> exists = Exists(path);
  // Passes on both outcomes that need no query: the stat failure and the plain false.
  if (!exists || !*exists) return exists;
  Database db(path, OpenMode::kReadOnly);
  // The argument is a Database, so this calls the other overload, not itself.
  return HasPackagesTable(db);
}

Result<bool> HasPackagesTable(Database& db) {
  Result<bool> has_table = QueryBool(db, kHasTableSql, {});
  if (!has_table) return FailIn(db, has_table.error().Message);
  return *has_table;
}

Result<std::optional<Database>> OpenRegistryForQuery(const Paths& paths) {
  const std::string path = paths.InstalledPath();
  Result<bool> has_table = HasPackagesTable(path);
  if (!has_table) return std::unexpected(has_table.error());
  if (!*has_table) return std::optional<Database>();
  // A fresh handle, opened at its first query; the one used for the table test ended with that
  // call.
  return std::optional<Database>(Database(path, OpenMode::kReadOnly));
}

Result<std::vector<TableRow>> SearchIndex(Database& index,
                                          std::string_view text) {
  return ReadRows(index, kSearchSql, {text});
}

Result<std::vector<TableRow>> IndexRowsNamed(Database& index,
                                             std::string_view name) {
  return ReadRows(index, kNamedSql, {name});
}

namespace {

// The first row of `rows`, if any.
Result<std::optional<TableRow>> firstRow(Result<std::vector<TableRow>> rows) {
  // Takes `rows` by value so that the first row can be moved out. A failure passes through, and no
  // rows is an empty optional, not an error.
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<TableRow>();
  return std::optional<TableRow>(std::move(rows->front()));
}

}  // namespace

Result<std::vector<TableRow>> IndexRows(Database& index) {
  return ReadRows(index, kAllSql, {});
}

Result<std::optional<TableRow>> IndexRow(Database& index,
                                         std::string_view realname) {
  return firstRow(ReadRows(index, kOneSql, {realname}));
}

Result<std::optional<TableRow>> NewestOfFamily(Database& index,
                                               std::string_view family) {
  return firstRow(ReadRows(index, kNewestSql, {family}));
}

Result<std::vector<NewestBuild>> NewestOfInstalledFamilies(const Paths& paths) {
  Result<std::optional<Database>> registry = OpenRegistryForQuery(paths);
  if (!registry) return std::unexpected(registry.error());
  std::vector<NewestBuild> out;
  // Without a registry the index isn't touched, so a missing index is no failure here.
  if (!*registry) return out;
  Database& db = **registry;
  const std::string index_path = paths.IndexPath();
  // The attached file is opened with the flags of the main handle, here read-only, so a missing
  // index fails and isn't created. No detach is needed, because the handle ends with this
  // function.
  if (Result<void> attached = Exec(db, kAttachIndexSql, {index_path});
      !attached) {
    return FailIn(db, attached.error().Message);
  }
  Rows rows(db, kNewestOfInstalledSql, {});
  // Reads the row `rows` stands on at the time of the call, so it may be used only after Next has
  // returned true.
  const auto field = [&rows](const char* name, int col) {
    return Field{name, rows.Value(col)};
  };
  while (true) {
    auto more = rows.Next();
    if (!more) return FailIn(db, more.error().Message);
    if (!*more) return out;
    out.push_back(
        {{field("realname", 0), field("version", 1), field("serial", 2)},
         {field("realname", 3), field("version", 4), field("serial", 5)}});
  }
}

Result<std::vector<TableRow>> IndexRowsOfInstalled(Database& index,
                                                   const Paths& paths) {
  // This attaches to the caller's handle, which outlives the call. The name `reg` has to be free:
  // a second ATTACH under a name in use fails, which is why the detach below matters for the next
  // call.
  if (Result<void> attached =
          Exec(index, kAttachRegistrySql, {paths.InstalledPath()});
      !attached) {
    return FailIn(index, attached.error().Message);
  }
  // The rows are copied out and the statement is over before the detach; SQLite refuses to detach
  // a database that a running statement still reads.
  Result<std::vector<TableRow>> rows = ReadRows(index, kOfInstalledSql, {});
  // Detached whatever the outcome: the handle is the index's alone again.
  (void)Exec(index, kDetachRegistrySql);
  return rows;
}

Result<std::vector<TableRow>> InstalledRows(Database& registry) {
  return ReadRows(registry, kAllSql, {});
}

Result<std::optional<TableRow>> InstalledRow(Database& registry,
                                             std::string_view realname) {
  return firstRow(ReadRows(registry, kOneSql, {realname}));
}

Result<std::set<std::string>> InstalledRealnames(Database& registry) {
  Rows rows(registry, kRealnamesSql, {});
  std::set<std::string> out;
  while (true) {
    auto more = rows.Next();
    if (!more) return FailIn(registry, more.error().Message);
    if (!*more) return out;
    Result<std::string> realname = rows.Text(0);
    // A NULL realname fails the whole call, so a set that is returned lacks no row.
    if (!realname) return FailIn(registry, realname.error().Message);
    out.insert(std::move(*realname));
  }
}

}  // namespace vorlets
