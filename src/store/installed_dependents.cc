#include "store/installed_dependents.h"

#include <map>
#include <set>
#include <string_view>

#include "base/text.h"
#include "store/history_log.h"

namespace vorlets {
namespace {

constexpr std::string_view kUpgradedFrom = "upgraded from ";

// The build that holds `dependency` now: itself, or the last build of the
// chain of upgrades that replaced it (a chain that comes back on itself
// ends where it does).
std::string holderOf(const std::map<std::string, std::string>& upgraded_to,
                     std::string dependency) {
  std::set<std::string> seen{dependency};
  for (auto it = upgraded_to.find(dependency);
       it != upgraded_to.end() && seen.insert(it->second).second;
       it = upgraded_to.find(dependency)) {
    dependency = it->second;
  }
  return dependency;
}

}  // namespace

Result<std::vector<std::string>> InstalledDependents(
    const Paths& paths, Database& registry, const std::string& realname) {
  std::map<std::string, std::string> upgraded_to;
  (void)ReadHistory(paths.HistoryPath, [&](const HistoryEntry& e) {
    if (e.What.starts_with(kUpgradedFrom)) {
      upgraded_to[e.What.substr(kUpgradedFrom.size())] = e.Realname;
    }
  });
  std::vector<std::string> dependents;
  Rows rows(registry,
            "SELECT realname, dependencies FROM packages ORDER BY rowid", {});
  for (;;) {
    Result<bool> more = rows.Next();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    Result<std::string> name = rows.Text(0);
    Result<std::optional<std::string>> deps = rows.TextOrNull(1);
    if (!name || !deps || !*deps || *name == realname) continue;
    for (const std::string& dep : SplitFields(**deps)) {
      if (dep == realname || holderOf(upgraded_to, dep) == realname) {
        dependents.push_back(*name);
        break;
      }
    }
  }
  return dependents;
}

}  // namespace vorlets
