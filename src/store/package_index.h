// The package index: index.db in the state directory, fetched whole by `sync`
// and only ever read. Every query binds one text parameter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "store/sqlite.h"

namespace vorlets {

// One build found by name.
struct Quer1 {
  std::string Realname;
  std::string Version;
  std::string Description;
};

Database OpenPackageIndex(const Paths& paths);

// The existence test by realname.
Result<bool> IndexHasRealname(Database& db, const std::string& realname);
// The name query: the builds named `name`, in the order SQLite returns them
// (the query orders nothing), its statement finished before it returns. A
// failure of the query itself is SQLite's (ErrorKind::kSql with its code,
// or kNotADatabase); a row whose realname, version or description is NULL
// fails with the column's scan error (ErrorKind::kOther). A step that fails
// after the first ends the list where it stands.
Result<std::vector<Quer1>> IndexBuildsNamed(Database& db,
                                            const std::string& name);
// NULL reads as nothing.
Result<std::optional<std::string>> IndexDependencies(
    Database& db, const std::string& realname);
Result<std::string> IndexMirrors(Database& db, const std::string& realname);
Result<uint64_t> IndexSerial(Database& db, const std::string& realname);
Result<std::string> IndexHash(Database& db, const std::string& realname);
Result<std::string> IndexVersion(Database& db, const std::string& realname);
// The realname and the serial of the newest build of `family`.
Result<std::string> IndexTopRealname(Database& db, const std::string& family);
Result<uint64_t> IndexTopSerial(Database& db, const std::string& family);

}  // namespace vorlets
