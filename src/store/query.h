// Read-only questions on the package index and the installed registry, for
// the query tool. Both files are opened with OpenMode::kReadOnly: nothing is
// created or written, whatever the state of the machine. Rows come whole
// (every column of `packages`, in table order), so that extra columns of an
// index show as well. Failure messages name the file:
// "/opt/vorlets/vorlets/index.db: file is not a database (26)".
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "store/sqlite.h"

namespace vorlets {

struct Field {
  std::string Column;
  SqlValue Value;
};
// One row of `packages`: every column, in table order.
using TableRow = std::vector<Field>;

// The index, read-only. A missing file fails with "open PATH: no such file
// or directory"; a corrupt one fails at the first query.
Result<Database> OpenIndexForQuery(const Paths& paths);

// The registry, read-only, or nothing when it does not exist yet: no file,
// or a file without the `packages` table (as `list` leaves behind). A file
// that is not a database fails.
Result<std::optional<Database>> OpenRegistryForQuery(const Paths& paths);

// Whether the database file at `path` holds the `packages` table, asked
// read-only: false when the file doesn't exist or is a database without
// the table (an empty file included). A file that isn't a database fails.
Result<bool> HasPackagesTable(const std::string& path);

// The same for a database the caller has open; failures name its file.
Result<bool> HasPackagesTable(Database& db);

// Index rows whose name, realname or description contain `text`, ignoring
// ASCII case; ordered by realname.
Result<std::vector<TableRow>> SearchIndex(Database& index,
                                          std::string_view text);

// Index rows whose realname or name is `name`; ordered by realname.
Result<std::vector<TableRow>> IndexRowsNamed(Database& index,
                                             std::string_view name);

// Every index row, in the index's order.
Result<std::vector<TableRow>> IndexRows(Database& index);

// The index row of `realname`, if any (the first one).
Result<std::optional<TableRow>> IndexRow(Database& index,
                                         std::string_view realname);

// The newest build of `family` in the index, as `vorlets upgrade` picks it
// (the highest serial; among equal serials the first SQLite returns).
Result<std::optional<TableRow>> NewestOfFamily(Database& index,
                                               std::string_view family);

// An installed build and the newest build of its family in the index.
struct NewestBuild {
  TableRow Installed;  // realname, version, serial
  TableRow Newest;     // realname, version, serial
};

// For every registry row whose family is a text, in the registry's order,
// the newest build of the family as NewestOfFamily picks it; rows whose
// family has no build in the index are left out. One statement over the
// registry with the index attached, instead of a query per row. A failure
// says only that this way didn't work (a table without one of the columns,
// say): a caller asks NewestOfFamily row by row then, for its exact
// failure texts. No registry yet gives no rows.
Result<std::vector<NewestBuild>> NewestOfInstalledFamilies(const Paths& paths);

// The index rows of the installed realnames, in one query over the index
// with the registry attached. A realname that comes more than once comes
// first in the row IndexRow picks. Failures name the index, as IndexRow's
// do.
Result<std::vector<TableRow>> IndexRowsOfInstalled(Database& index,
                                                   const Paths& paths);

// Every registry row, in the registry's order (that of `list`).
Result<std::vector<TableRow>> InstalledRows(Database& registry);

// The registry row of `realname`, if any.
Result<std::optional<TableRow>> InstalledRow(Database& registry,
                                             std::string_view realname);

// The realnames of the registry.
Result<std::set<std::string>> InstalledRealnames(Database& registry);

}  // namespace vorlets
