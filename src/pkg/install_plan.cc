#include "pkg/install_plan.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "archive/mirror_list.h"
#include "archive/package_name.h"
#include "base/text.h"
#include "store/installed_registry.h"
#include "store/package_index.h"

namespace vorlets {
namespace {

// One realname being resolved: its dependency list and how far it has been
// taken up.
struct Frame {
  std::string Realname;
  std::vector<std::string> Deps;
  size_t Next = 0;
};

struct Walk {
  PlanSources Db;
  bool IndexMissing;
  InstallPlan Plan = {};
  std::vector<Frame> Stack = {};
  // How many frames of the stack hold each realname (0 or 1 but for the
  // moment a cycle is reported).
  std::unordered_map<std::string, size_t> OnStack = {};
  // Taken to be installed once their turn is over.
  std::unordered_set<std::string> Done = {};
  // The registry's answers, asked once per realname.
  std::unordered_map<std::string, bool> Registered = {};

  bool installed(const std::string& realname) {
    if (Done.contains(realname)) return true;
    auto known = Registered.find(realname);
    if (known != Registered.end()) return known->second;
    // A look-up that fails counts as not installed.
    Result<bool> yes = IsInstalled(Db.Registry, realname);
    bool answer = yes && *yes;
    Registered.emplace(realname, answer);
    return answer;
  }

  void end(const std::string& realname, const Error& e) {
    Plan.Turns.push_back(
        {.Kind = TurnKind::kEnd, .Realname = realname, .Failure = e});
  }

  // Starts the resolution of `realname`: false when a look-up ended the run.
  bool enter(const std::string& realname) {
    Result<std::optional<std::string>> deps =
        IndexDependencies(Db.Index, realname);
    if (!deps) {
      end(realname, FailPanic(deps.error().Message).error());
      return false;
    }
    Frame f{realname, {}, 0};
    if (*deps) f.Deps = SplitFields(**deps);
    Stack.push_back(std::move(f));
    ++OnStack[realname];
    return true;
  }

  // Ends the resolution of the top frame with its own archive: false when a
  // look-up ended the run.
  bool leave() {
    const std::string realname = std::move(Stack.back().Realname);
    Stack.pop_back();
    if (--OnStack[realname] == 0) OnStack.erase(realname);
    Result<std::string> mirrors = IndexMirrors(Db.Index, realname);
    if (!mirrors) {
      end(realname, FailPanic(mirrors.error().Message).error());
      return false;
    }
    Result<uint64_t> serial = IndexSerial(Db.Index, realname);
    if (!serial) {
      end(realname, FailPanic(serial.error().Message).error());
      return false;
    }
    PlanTurn turn{.Kind = TurnKind::kFetch, .Realname = realname};
    turn.MirrorList = IsMirrorList(*mirrors);
    turn.Urls = turn.MirrorList ? MirrorUrls(*mirrors) : std::vector{*mirrors};
    turn.Serial = *serial;
    Plan.Turns.push_back(std::move(turn));
    Done.insert(realname);
    return true;
  }

  void cycle(const std::string& dep) {
    PlanTurn turn{.Kind = TurnKind::kCycle, .Realname = dep};
    size_t first = 0;
    while (Stack[first].Realname != dep) ++first;
    for (size_t i = first; i < Stack.size(); ++i) {
      turn.Chain.push_back(Stack[i].Realname);
    }
    Plan.Turns.push_back(std::move(turn));
  }

  // The start of a realname's resolution: a realname that could never be
  // an install directory of its own (the state directory's name, "..")
  // ends the run before anything is fetched or created for it; then a
  // missing index is said. False when the run ends here.
  bool arrive(const std::string& realname) {
    if (Result<void> r = ValidatePackageName(realname); !r) {
      end(realname, FailExit(r.error().Message).error());
      return false;
    }
    if (IndexMissing) Plan.Turns.push_back({.Kind = TurnKind::kNoIndex});
    return true;
  }

  void run(const std::string& root) {
    if (!arrive(root)) return;
    if (installed(root)) {
      Plan.Turns.push_back(
          {.Kind = TurnKind::kAlreadyInstalled, .Realname = root});
      return;
    }
    if (!enter(root)) return;
    while (!Stack.empty()) {
      Frame& top = Stack.back();
      if (top.Next == top.Deps.size()) {
        if (!leave()) return;
        continue;
      }
      const std::string dep = top.Deps[top.Next++];
      if (OnStack.contains(dep)) {
        cycle(dep);
      } else if (installed(dep)) {
        Plan.Turns.push_back({.Kind = TurnKind::kConflict, .Realname = dep});
      } else if (!arrive(dep) || !enter(dep)) {
        return;
      }
    }
  }
};

}  // namespace

InstallPlan PlanInstall(PlanSources db, bool index_missing,
                        const std::string& realname) {
  Walk walk{.Db = db, .IndexMissing = index_missing};
  walk.run(realname);
  return std::move(walk.Plan);
}

std::string CycleLine(const PlanTurn& turn) {
  std::string line = "circular dependency: ";
  for (const std::string& link : turn.Chain) line += link + " -> ";
  line += turn.Realname;
  return line;
}

bool IndexMissing(const Paths& paths) {
  struct stat st {};
  return stat(paths.IndexPath().c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace vorlets
