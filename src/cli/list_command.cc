/*
 * Prints the installed packages straight from a query, row by row, without collecting them first.
 */
#include "cli/list_command.h"

#include "base/print.h"
#include "store/installed_registry.h"

namespace vorlets {

Result<void> RunList(const Paths& paths) {
  Database db = OpenInstalledRegistry(paths);
  Rows rows(db, "SELECT realname, version FROM packages", {});
  // Fetched before the heading is printed, so a query failing here leaves no output.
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
