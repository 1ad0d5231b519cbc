/*
 * Answers questions on the package index, each with one fixed statement and one bound text. The
 * single-value lookups pass their statement to the Query helpers, which take the first column of
 * the first row and fail when there is no row. Only the name query walks several rows itself. The
 * functions share no state but the caller's Database.
 */
#include "store/package_index.h"

#include "base/paths.h"

namespace vorlets {
namespace {

// The statements are sent as written, spaces included.
constexpr const char* kNameSql =
    "SELECT realname, version, description FROM packages WHERE name = ?";
constexpr const char* kDependenciesSql =
    "SELECT dependencies FROM packages WHERE realname = ?";
constexpr const char* kMirrorsSql =
    "SELECT mirrors FROM packages WHERE realname = ?";
constexpr const char* kSerialSql =
    "SELECT serial FROM packages WHERE realname = ?";
constexpr const char* kHashSql = "SELECT hash FROM packages WHERE realname = ?";
constexpr const char* kVersionSql =
    "SELECT version FROM packages WHERE realname = ?";
// The family's highest serial sorts first and LIMIT 1 keeps that row; a family without builds
// gives no row, hence the no-rows failure.
constexpr const char* kTopRealnameSql =
    "SELECT realname FROM packages WHERE family = ? ORDER BY serial DESC "
    "LIMIT 1";
constexpr const char* kTopSerialSql =
    "SELECT serial FROM packages WHERE family = ? ORDER BY serial DESC LIMIT 1";

}  // namespace

Database OpenPackageIndex(const Paths& paths) {
  return Database(paths.IndexPath());
}

Result<bool> IndexHasRealname(Database& db, const std::string& realname) {
  return HasRealname(db, realname);
}

Result<std::vector<Quer1>> IndexBuildsNamed(Database& db,
                                            const std::string& name) {
  Rows rows(db, kNameSql, {std::string_view(name)});
  // The first step stands outside the loop because its failure is the query's and is returned. In
  // the loop a failed step only makes the condition false: if the third step fails, the two builds
  // read so far are the result.
  Result<bool> more = rows.Next();
  if (!more) return std::unexpected(more.error());
  std::vector<Quer1> builds;
  for (; more && *more; more = rows.Next()) {
    Result<std::string> realname = rows.Text(0);
    if (!realname) return std::unexpected(realname.error());
    Result<std::string> version = rows.Text(1);
    if (!version) return std::unexpected(version.error());
    Result<std::string> description = rows.Text(2);
    if (!description) return std::unexpected(description.error());
    builds.push_back({*realname, *version, *description});
  }
  return builds;
}

Result<std::optional<std::string>> IndexDependencies(
    Database& db, const std::string& realname) {
  // Two kinds of absence stay apart here: a NULL column gives an empty optional, an unknown
  // realname the no-rows failure.
  return QueryTextOrNull(db, kDependenciesSql, {realname});
}

Result<std::string> IndexMirrors(Database& db, const std::string& realname) {
  return QueryText(db, kMirrorsSql, {realname});
}

Result<uint64_t> IndexSerial(Database& db, const std::string& realname) {
  return QueryUint64(db, kSerialSql, {realname});
}

Result<std::string> IndexHash(Database& db, const std::string& realname) {
  return QueryText(db, kHashSql, {realname});
}

Result<std::string> IndexVersion(Database& db, const std::string& realname) {
  return QueryText(db, kVersionSql, {realname});
}

Result<std::string> IndexTopRealname(Database& db, const std::string& family) {
  return QueryText(db, kTopRealnameSql, {family});
}

Result<uint64_t> IndexTopSerial(Database& db, const std::string& family) {
  return QueryUint64(db, kTopSerialSql, {family});
}

}  // namespace vorlets
