/*
 * Keeps the table of installed packages through short SQL statements on a Database handle.
 * Inserting creates the table when needed; the other operations expect it to exist.
 * ReplaceInstalled and DeleteInstalledAfter combine the single-row functions inside a BEGIN
 * IMMEDIATE transaction, which takes SQLite's write lock at the start, so the handle they get must
 * not already be in a transaction.
 */
#include "store/installed_registry.h"

namespace vorlets {
namespace {

// Neither insert below fills name, so rows added here hold NULL in it.
constexpr const char* kCreateSql =
    "CREATE TABLE IF NOT EXISTS packages (realname TEXT NOT NULL UNIQUE "
    "PRIMARY KEY, version TEXT NOT NULL, dependencies TEXT, name TEXT, family "
    "TEXT NOT NULL, serial INTEGER)";
constexpr const char* kInsertSql =
    "INSERT INTO packages (realname, version, family, serial) VALUES (?, ?, "
    "?, ?)";
constexpr const char* kInsertWithDependenciesSql =
    "INSERT INTO packages (realname, version, dependencies, family, serial) "
    "VALUES (?, ?, ?, ?, ?)";
// Two spaces before the "?".
constexpr const char* kDeleteSql = "DELETE FROM packages WHERE realname =  ?";
constexpr const char* kFamilySql =
    "SELECT family FROM packages WHERE realname = ?";

}  // namespace

Database OpenInstalledRegistry(const Paths& paths) {
  return Database(paths.InstalledPath());
}

Result<void> AddToInstalledDB(Database& db, const std::string& realname,
                              const std::string& version,
                              const std::vector<std::string>& dependencies,
                              const std::string& family, uint64_t serial) {
  if (auto r = Exec(db, kCreateSql); !r) return r;
  if (dependencies.empty()) {
    return Exec(db, kInsertSql, {realname, version, family, serial});
  }
  std::string joined;
  for (const std::string& dep : dependencies) joined += dep + " ";
  // Drops the last separator: a-1 and b-2 give "a-1 b-2 " and then "a-1 b-2". An empty list has
  // returned above, so there is a character to drop.
  joined.pop_back();
  return Exec(db, kInsertWithDependenciesSql,
              {realname, version, joined, family, serial});
}

Result<void> AddToInstalledDB(const Paths& paths, const std::string& realname,
                              const std::string& version,
                              const std::vector<std::string>& dependencies,
                              const std::string& family, uint64_t serial) {
  Database db = OpenInstalledRegistry(paths);
  return AddToInstalledDB(db, realname, version, dependencies, family, serial);
}

Result<void> ReplaceInstalled(Database& db, const std::string& old_realname,
                              const Installed& row) {
  if (auto r = Exec(db, "BEGIN IMMEDIATE"); !r) return r;
  // Deleting first lets the new row have the same realname, which must be unique in the table.
  Result<void> r = DeleteInstalled(db, old_realname);
  if (r) {
    r = AddToInstalledDB(db, row.Realname, row.Version, row.Dependencies,
                         row.Family, row.Serial);
  }
  if (r) r = Exec(db, "COMMIT");
  if (!r) (void)Exec(db, "ROLLBACK");
  return r;
}

Result<bool> IsInstalled(Database& db, const std::string& realname) {
  return HasRealname(db, realname);
}

Result<void> DeleteInstalled(Database& db, const std::string& realname) {
  return Exec(db, kDeleteSql, {realname});
}

Result<void> DeleteInstalledAfter(
    Database& db, const std::string& realname,
    const std::function<Result<void>()>& last_step) {
  // When BEGIN fails, both steps still run, but no COMMIT or ROLLBACK is sent.
  const bool in_transaction = Exec(db, "BEGIN IMMEDIATE").has_value();
  Result<void> deleted = DeleteInstalled(db, realname);
  // Inside the transaction db holds the write lock, so last_step can't write the registry through
  // another handle.
  Result<void> done = last_step();
  // The delete's failure wins when both steps fail.
  Result<void> r = !deleted ? deleted : done;
  if (r && in_transaction) r = Exec(db, "COMMIT");
  if (!r && in_transaction) (void)Exec(db, "ROLLBACK");
  return r;
}

Result<std::string> InstalledFamily(Database& db, const std::string& realname) {
  return QueryText(db, kFamilySql, {realname});
}

}  // namespace vorlets
