/*
 * Prints the installed registry by stepping through one query and writing each row as it is read.
 */
#include "cli/list_command.h"

#include "base/print.h"
#include "pkg/index_ready.h"
#include "store/installed_registry.h"

namespace vorlets {

CommandResult RunList(const Paths& paths) {
  Database db = OpenInstalledRegistry(paths);
  Rows rows(db, "SELECT realname, version FROM packages", {});
  // Stepped before the heading is printed, so a query that fails at once leaves no output; an
  // empty table still gets the heading.
  auto first = rows.Next();
  if (!first) {
    // Before the first install there is nothing to list.
    return RegistryReady(paths) ? CommandEnd::kFailed : CommandEnd::kDone;
  }
  PrintLine("Installed packages:");
  // Starts from the row already fetched, which another Next here would skip.
  for (auto more = first; more && *more; more = rows.Next()) {
    auto realname = rows.Text(0);
    auto version = rows.Text(1);
    if (!realname || !version) break;
    Print(*realname + "\t" + *version + "\n");
  }
  return CommandEnd::kDone;
}

}  // namespace vorlets
