#include "store/package_index.h"

#include "base/paths.h"

namespace vorlets {

Database OpenPackageIndex(const Paths& paths) {
  return Database(paths.IndexPath());
}

Result<bool> IndexHasRealname(Database& db, const std::string& realname) {
  return QueryBool(db, kExistsSql, {realname});
}

Result<std::optional<std::string>> IndexDependencies(
    Database& db, const std::string& realname) {
  return QueryTextOrNull(
      db, "SELECT dependencies FROM packages WHERE realname = ?", {realname});
}

Result<std::string> IndexMirrors(Database& db, const std::string& realname) {
  return QueryText(db, "SELECT mirrors FROM packages WHERE realname = ?",
                   {realname});
}

Result<uint64_t> IndexSerial(Database& db, const std::string& realname) {
  return QueryUint64(db, "SELECT serial FROM packages WHERE realname = ?",
                     {realname});
}

Result<std::string> IndexHash(Database& db, const std::string& realname) {
  return QueryText(db, "SELECT hash FROM packages WHERE realname = ?",
                   {realname});
}

Result<std::string> IndexTopRealname(Database& db, const std::string& family) {
  return QueryText(db, kTargetQuerySql, {family});
}

Result<uint64_t> IndexTopSerial(Database& db, const std::string& family) {
  return QueryUint64(db, kTopSerialSql, {family});
}

}  // namespace vorlets
