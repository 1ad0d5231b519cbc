#include "store/installed_registry.h"

namespace vorlets {
namespace {

Result<void> toResult(std::expected<void, SqlError> r) {
  if (!r) return Fail(r.error().Message);
  return {};
}

}  // namespace

Database OpenInstalledRegistry(const Paths& paths) {
  return Database(paths.InstalledPath());
}

Result<void> AddToInstalledDB(Database& db, const std::string& realname,
                              const std::string& version,
                              const std::vector<std::string>& dependencies,
                              const std::string& family, uint64_t serial) {
  if (auto r = toResult(Exec(db, kCreateInstalledSql)); !r) return r;
  if (dependencies.empty()) {
    return toResult(Exec(db,
                         "INSERT INTO packages (realname, version, family, "
                         "serial) VALUES (?, ?, ?, ?)",
                         {realname, version, family, serial}));
  }
  std::string joined;
  for (const std::string& dep : dependencies) joined += dep + " ";
  joined.pop_back();
  return toResult(Exec(db,
                       "INSERT INTO packages (realname, version, dependencies, "
                       "family, serial) VALUES (?, ?, ?, ?, ?)",
                       {realname, version, joined, family, serial}));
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
  if (auto r = toResult(Exec(db, "BEGIN IMMEDIATE")); !r) return r;
  Result<void> r = DeleteInstalled(db, old_realname);
  if (r) {
    r = AddToInstalledDB(db, row.Realname, row.Version, row.Dependencies,
                         row.Family, row.Serial);
  }
  if (r) r = toResult(Exec(db, "COMMIT"));
  if (!r) (void)Exec(db, "ROLLBACK");
  return r;
}

Result<bool> IsInstalled(Database& db, const std::string& realname) {
  return QueryBool(db, kExistsSql, {realname});
}

Result<void> DeleteInstalled(Database& db, const std::string& realname) {
  return toResult(Exec(db, kDeleteInstalledSql, {realname}));
}

Result<void> DeleteInstalledAfter(
    Database& db, const std::string& realname,
    const std::function<Result<void>()>& last_step) {
  const bool in_transaction = Exec(db, "BEGIN IMMEDIATE").has_value();
  Result<void> deleted = DeleteInstalled(db, realname);
  Result<void> done = last_step();
  Result<void> r = !deleted ? deleted : done;
  if (r && in_transaction) r = toResult(Exec(db, "COMMIT"));
  if (!r && in_transaction) (void)Exec(db, "ROLLBACK");
  return r;
}

Result<std::string> InstalledFamily(Database& db, const std::string& realname) {
  return QueryText(db, kFamilySql, {realname});
}

}  // namespace vorlets
