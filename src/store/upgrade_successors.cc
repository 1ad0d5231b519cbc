/*
 * Folds the history log into a map from replaced build to replacement, then follows that map link
 * by link.
 */
#include "store/upgrade_successors.h"

#include <set>

#include "store/history_log.h"

namespace vorlets {

Result<std::map<std::string, std::string>> UpgradeSuccessors(
    const std::string& history_path) {
  std::map<std::string, std::string> to;
  Result<void> read = ReadHistory(history_path, [&](const HistoryEntry& e) {
    if (e.What.starts_with(kUpgradedFrom)) {
      // When one build is named as replaced twice, the entry read last wins.
      to[e.What.substr(kUpgradedFrom.size())] = e.Realname;
    }
  });
  if (!read) return std::unexpected(read.error());
  return to;
}

std::string HolderOf(const std::map<std::string, std::string>& upgraded_to,
                     std::string dependency) {
  std::set<std::string> seen{dependency};
  // A repeat ends the walk: with a->b and b->a, starting at a returns b.
  for (auto it = upgraded_to.find(dependency);
       it != upgraded_to.end() && seen.insert(it->second).second;
       it = upgraded_to.find(dependency)) {
    dependency = it->second;
  }
  return dependency;
}

}  // namespace vorlets
