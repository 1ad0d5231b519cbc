// The installed registry: installed.db in the state directory, one row per
// installed build. Each operation opens its own handle unless it is given
// one; the table is created by the first insert.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "store/sqlite.h"

namespace vorlets {

struct Installed {
  std::string Realname;
  std::string Version;
  std::vector<std::string> Dependencies;
  std::string Family;
  uint64_t Serial = 0;
};

Database OpenInstalledRegistry(const Paths& paths);

// Creates the table when missing and inserts the row; never replaces (an
// existing realname fails with SQLite's constraint failure). Dependencies
// are stored joined by single spaces, NULL when the list is empty.
Result<void> AddToInstalledDB(Database& db, const std::string& realname,
                              const std::string& version,
                              const std::vector<std::string>& dependencies,
                              const std::string& family, uint64_t serial);
// The same on a handle of its own.
Result<void> AddToInstalledDB(const Paths& paths, const std::string& realname,
                              const std::string& version,
                              const std::vector<std::string>& dependencies,
                              const std::string& family, uint64_t serial);

// Deletes the row of `old_realname` and inserts `row` in one transaction on
// `db`: when the insert fails, the old row stays.
Result<void> ReplaceInstalled(Database& db, const std::string& old_realname,
                              const Installed& row);

// The existence test. Fails with the statement's failure text (a registry
// without table gives "SQL logic error: no such table: packages (1)").
Result<bool> IsInstalled(Database& db, const std::string& realname);

// Deletes the row of `realname`; a missing row is no failure.
Result<void> DeleteInstalled(Database& db, const std::string& realname);

// Deletes the row of `realname` in a transaction that commits only once
// `last_step` has run, so that the row goes right after what `last_step`
// removes, with as little as one commit between them. When the delete
// fails, `last_step` still runs, the row stays and the delete's failure is
// returned; when `last_step` fails, the delete is rolled back and that
// failure is returned.
Result<void> DeleteInstalledAfter(
    Database& db, const std::string& realname,
    const std::function<Result<void>()>& last_step);

// The family of `realname`; no row gives "sql: no rows in result set".
Result<std::string> InstalledFamily(Database& db, const std::string& realname);

}  // namespace vorlets
