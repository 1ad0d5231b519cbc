/*
 * Works out, from the registry's dependency lists, which installed packages depend on a realname,
 * and which came in as a dependency and are listed by no other package. Both queries load the
 * registry rows, then take the upgrades from the history, so that a dependency on a replaced build
 * also counts for the build holding its place. Each collects realnames in a set and hands it to
 * one printer, where the rows give the order and the set gives the exit status.
 */
#include <map>
#include <set>
#include <string>
#include <vector>

#include "query/commands.h"
#include "store/history_log.h"
#include "store/upgrade_successors.h"

namespace vorlets {
namespace {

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

}  // namespace

int Rdepends(const Request& r) {
  Result<std::vector<TableRow>> rows = RegistryRows(r.Where);
  if (!rows) return Trouble(r, rows.error().Message);
  Result<std::map<std::string, std::string>> upgraded_to =
      UpgradeSuccessors(r.Where.HistoryPath);
  if (!upgraded_to) return Trouble(r, upgraded_to.error().Message);
  // Who depends on whom: dependency -> the installed realnames listing it,
  // or listing a build it was upgraded from.
  std::map<std::string, std::set<std::string>> dependents;
  for (const TableRow& row : *rows) {
    const std::string realname = Column(row, "realname", Source::kRegistry);
    for (const std::string& dep :
         DependenciesOf(ColumnValue(row, "dependencies"))) {
      // Filed under the name as listed and under its present holder, so asking for either finds
      // the dependent: when app lists lib-1 and lib-2 replaced it, both keys hold app. If the two
      // names are equal, the set drops the second insert.
      dependents[dep].insert(realname);
      dependents[HolderOf(*upgraded_to, dep)].insert(realname);
    }
  }
  std::set<std::string> chosen;
  std::vector<std::string> todo{r.Operand};
  while (!todo.empty()) {
    const std::string next = todo.back();
    todo.pop_back();
    for (const std::string& d : dependents[next]) {
      // A name already chosen isn't queued again, which ends the walk on a dependency cycle. The
      // operand is skipped so that a cycle doesn't list it as its own dependent.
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
          // The flag was copied into `was` first, because erasing invalidates `it`. With lib-1
          // true and an upgrade to lib-2, lib-1 goes and lib-2 becomes true.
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
      for (const std::string& held : {dep, HolderOf(upgraded_to, dep)}) {
        // A package that lists itself doesn't count as needed.
        if (held != realname) needed.insert(held);
      }
    }
  }
  std::set<std::string> chosen;
  for (const TableRow& row : *rows) {
    const std::string realname = Column(row, "realname", Source::kRegistry);
    const auto it = as_dependency.find(realname);
    // A package the history says nothing about has no entry here and is never an orphan.
    if (it != as_dependency.end() && it->second && !needed.contains(realname)) {
      chosen.insert(realname);
    }
  }
  return answerRows(r, *rows, chosen);
}

}  // namespace vorlets
