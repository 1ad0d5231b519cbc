// The package index: index.db in the state directory, fetched whole by `sync`
// and only ever read. Every query binds one text parameter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/paths.h"
#include "store/sqlite.h"

namespace vorlets {

inline constexpr const char* kNameQuerySql =
    "SELECT realname, version, description FROM packages WHERE name = ?";
inline constexpr const char* kTargetQuerySql =
    "SELECT realname FROM packages WHERE family = ? ORDER BY serial DESC "
    "LIMIT 1";
inline constexpr const char* kTopSerialSql =
    "SELECT serial FROM packages WHERE family = ? ORDER BY serial DESC LIMIT 1";

Database OpenPackageIndex(const Paths& paths);

// The existence test by realname.
Result<bool> IndexHasRealname(Database& db, const std::string& realname);
// NULL reads as nothing.
Result<std::optional<std::string>> IndexDependencies(
    Database& db, const std::string& realname);
Result<std::string> IndexMirrors(Database& db, const std::string& realname);
Result<uint64_t> IndexSerial(Database& db, const std::string& realname);
Result<std::string> IndexHash(Database& db, const std::string& realname);
// The realname and the serial of the newest build of `family`.
Result<std::string> IndexTopRealname(Database& db, const std::string& family);
Result<uint64_t> IndexTopSerial(Database& db, const std::string& family);

}  // namespace vorlets
