#include "store/installed_registry.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/print.h"

namespace vorlets {
namespace {

Result<void> ToResult(std::expected<void, SqlError> r) {
  if (!r) return Fail(r.error().Message);
  return {};
}

}  // namespace

Database OpenInstalledRegistry() { return Database(kInstalledPath); }

Result<void> AddToInstalledDB(Database& db, const std::string& realname,
                              const std::string& version,
                              const std::vector<std::string>& dependencies,
                              const std::string& family, uint64_t serial) {
  if (auto r = ToResult(Exec(db, kCreateInstalledSql)); !r) return r;
  if (dependencies.empty()) {
    return ToResult(Exec(db,
                         "INSERT INTO packages (realname, version, family, "
                         "serial) VALUES (?, ?, ?, ?)",
                         {realname, version, family, serial}));
  }
  std::string joined;
  for (const std::string& dep : dependencies) joined += dep + " ";
  joined.pop_back();
  return ToResult(Exec(db,
                       "INSERT INTO packages (realname, version, dependencies, "
                       "family, serial) VALUES (?, ?, ?, ?, ?)",
                       {realname, version, joined, family, serial}));
}

Result<void> AddToInstalledDB(const std::string& realname,
                              const std::string& version,
                              const std::vector<std::string>& dependencies,
                              const std::string& family, uint64_t serial) {
  Database db = OpenInstalledRegistry();
  return AddToInstalledDB(db, realname, version, dependencies, family, serial);
}

Result<void> ReplaceInstalled(Database& db, const std::string& old_realname,
                              const Installed& row) {
  if (auto r = ToResult(Exec(db, "BEGIN IMMEDIATE")); !r) return r;
  Result<void> r = DeleteInstalled(db, old_realname);
  if (r) {
    r = AddToInstalledDB(db, row.Realname, row.Version, row.Dependencies,
                         row.Family, row.Serial);
  }
  if (r) r = ToResult(Exec(db, "COMMIT"));
  if (!r) (void)Exec(db, "ROLLBACK");
  return r;
}

Result<bool> IsInstalled(Database& db, const std::string& realname) {
  return QueryBool(db, kExistsSql, {realname});
}

Result<void> DeleteInstalled(Database& db, const std::string& realname) {
  return ToResult(Exec(db, kDeleteInstalledSql, {realname}));
}

Result<std::string> InstalledFamily(Database& db, const std::string& realname) {
  return QueryText(db, kFamilySql, {realname});
}

Result<void> RunList() {
  Database db = OpenInstalledRegistry();
  Rows rows(db, "SELECT realname, version FROM packages", {});
  auto first = rows.Next();
  if (!first) return Fail(first.error().Message);
  PrintLine("Installed packages:");
  for (auto more = first; more && *more; more = rows.Next()) {
    auto realname = rows.Text(0);
    auto version = rows.Text(1);
    if (!realname || !version) break;
    Print(*realname + "\t" + *version + "\n");
  }
  return {};
}

}  // namespace vorlets
