/*
 * Scans the registry once and collects each row whose dependency list names the build, directly or
 * through the upgrade history.
 */
#include "store/installed_dependents.h"

#include <map>
#include <optional>
#include <utility>

#include "base/text.h"
#include "store/upgrade_successors.h"

namespace vorlets {

Result<std::vector<std::string>> InstalledDependents(
    const Paths& paths, Database& registry, const std::string& realname) {
  Result<std::map<std::string, std::string>> successors =
      UpgradeSuccessors(paths.HistoryPath);
  const std::map<std::string, std::string> upgraded_to =
      successors ? std::move(*successors)
                 : std::map<std::string, std::string>{};
  std::vector<std::string> dependents;
  Rows rows(registry,
            "SELECT realname, dependencies FROM packages ORDER BY rowid", {});
  for (;;) {
    Result<bool> more = rows.Next();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    Result<std::string> name = rows.Text(0);
    Result<std::optional<std::string>> deps = rows.TextOrNull(1);
    // A row with NULL dependencies has none; one whose columns can't be read is passed over, so it
    // doesn't end the scan.
    if (!name || !deps || !*deps || *name == realname) continue;
    for (const std::string& dep : SplitFields(**deps)) {
      // With a history that says a-1 became a-2, a row listing a-1 counts as a dependent of a-2.
      if (dep == realname || HolderOf(upgraded_to, dep) == realname) {
        dependents.push_back(*name);
        // One match settles the row, so a dependent that lists both builds is added once.
        break;
      }
    }
  }
  return dependents;
}

}  // namespace vorlets
