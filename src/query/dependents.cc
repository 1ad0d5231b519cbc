#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "query/commands.h"
#include "store/history_log.h"

namespace vorlets {
namespace {

constexpr std::string_view kUpgradedFrom = "upgraded from ";

// The registry rows in `rows` whose realname is in `chosen`, in registry
// order: their realnames a line, or the rows as JSON.
int answerRows(const Request& r, const std::vector<TableRow>& rows,
               const std::set<std::string>& chosen) {
  Json doc = Json::array();
  for (const TableRow& row : rows) {
    const std::string realname = Column(row, "realname", Source::kRegistry);
    if (!chosen.contains(realname)) continue;
    if (r.AsJson) {
      doc.push_back(RowJson(row, Source::kRegistry));
    } else {
      r.Out << realname << "\n";
    }
  }
  if (r.AsJson) WriteJson(r, doc);
  return chosen.empty() ? kNoMatch : kMatch;
}

// What the history says each upgraded build was replaced by. A
// dependency names the build that was installed when its dependent was;
// an upgrade since then holds it in that build's place.
Result<std::map<std::string, std::string>> upgradedTo(const Paths& where) {
  std::map<std::string, std::string> to;
  Result<void> read =
      ReadHistory(where.HistoryPath, [&](const HistoryEntry& e) {
        if (e.What.starts_with(kUpgradedFrom)) {
          to[e.What.substr(kUpgradedFrom.size())] = e.Realname;
        }
      });
  if (!read) return std::unexpected(read.error());
  return to;
}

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

int Rdepends(const Request& r) {
  Result<std::vector<TableRow>> rows = RegistryRows(r.Where);
  if (!rows) return Trouble(r, rows.error().Message);
  Result<std::map<std::string, std::string>> upgraded_to = upgradedTo(r.Where);
  if (!upgraded_to) return Trouble(r, upgraded_to.error().Message);
  // Who depends on whom: dependency -> the installed realnames listing it,
  // or listing a build it was upgraded from.
  std::map<std::string, std::set<std::string>> dependents;
  for (const TableRow& row : *rows) {
    const std::string realname = Column(row, "realname", Source::kRegistry);
    for (const std::string& dep :
         DependenciesOf(ColumnValue(row, "dependencies"))) {
      dependents[dep].insert(realname);
      dependents[holderOf(*upgraded_to, dep)].insert(realname);
    }
  }
  std::set<std::string> chosen;
  std::vector<std::string> todo{r.Operand};
  while (!todo.empty()) {
    const std::string next = todo.back();
    todo.pop_back();
    for (const std::string& d : dependents[next]) {
      if (d == r.Operand || !chosen.insert(d).second) continue;
      if (r.Recursive) todo.push_back(d);
    }
  }
  return answerRows(r, *rows, chosen);
}

int Orphans(const Request& r) {
  Result<std::vector<TableRow>> rows = RegistryRows(r.Where);
  if (!rows) return Trouble(r, rows.error().Message);
  // Installed only as a dependency, by the history: an upgrade keeps what
  // the build it replaced was, a removal forgets.
  std::map<std::string, bool> as_dependency;
  std::map<std::string, std::string> upgraded_to;
  Result<void> read =
      ReadHistory(r.Where.HistoryPath, [&](const HistoryEntry& e) {
        if (e.What == "installed as a dependency") {
          as_dependency[e.Realname] = true;
        } else if (e.What == "installed") {
          as_dependency[e.Realname] = false;
        } else if (e.What == "removed") {
          as_dependency.erase(e.Realname);
        } else if (e.What.starts_with(kUpgradedFrom)) {
          const std::string old = e.What.substr(kUpgradedFrom.size());
          upgraded_to[old] = e.Realname;
          const auto it = as_dependency.find(old);
          const bool was = it != as_dependency.end() && it->second;
          if (it != as_dependency.end()) as_dependency.erase(it);
          as_dependency[e.Realname] = was;
        }
      });
  if (!read) return Trouble(r, read.error().Message);
  std::set<std::string> needed;
  for (const TableRow& row : *rows) {
    const std::string realname = Column(row, "realname", Source::kRegistry);
    for (const std::string& dep :
         DependenciesOf(ColumnValue(row, "dependencies"))) {
      for (const std::string& held : {dep, holderOf(upgraded_to, dep)}) {
        if (held != realname) needed.insert(held);
      }
    }
  }
  std::set<std::string> chosen;
  for (const TableRow& row : *rows) {
    const std::string realname = Column(row, "realname", Source::kRegistry);
    const auto it = as_dependency.find(realname);
    if (it != as_dependency.end() && it->second && !needed.contains(realname)) {
      chosen.insert(realname);
    }
  }
  return answerRows(r, *rows, chosen);
}

}  // namespace vorlets
