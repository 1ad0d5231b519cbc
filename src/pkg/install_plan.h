// The plan of an install or upgrade run: every turn the resolution takes, in
// order, worked out once before anything is fetched. The walk is the
// resolution's own (dependencies first, each in its listed order; a
// dependency already being resolved is a cycle and skipped; one already
// installed is a conflict and skipped), taking every package it passes to
// be installed once its turn is over. It keeps its own stack, so the depth
// of a chain costs memory only, and it reads each row of the index once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "store/sqlite.h"

namespace vorlets {

enum class TurnKind {
  kNoIndex,           // "cant find index.db, please use sync first"
  kAlreadyInstalled,  // the requested realname is installed: "Alredy
                      // installed!"
  kConflict,          // a dependency already installed: "error installing ..."
  kCycle,             // a dependency on its own chain: "circular dependency..."
  kFetch,             // the archive of Realname: sources, then the hand-off
  kEnd,               // the run ends here with Failure (a look-up, a name)
};

struct PlanTurn {
  TurnKind Kind = TurnKind::kFetch;
  std::string Realname = {};
  // kCycle: the chain from the dependency's first link back to it.
  std::vector<std::string> Chain = {};
  // kFetch: the index's mirrors, as one URL or a list, and the serial.
  bool MirrorList = false;
  std::vector<std::string> Urls = {};
  uint64_t Serial = 0;
  // kEnd: the failure that ends the run (an abort, or the fatal exit of a
  // realname that can't be a package's name).
  Error Failure = {};
};

struct InstallPlan {
  std::vector<PlanTurn> Turns;
};

// The two databases a plan is read from, and a run carried out with: one
// handle on each for the whole run, its statements kept between uses.
struct PlanSources {
  Database& Index;
  Database& Registry;
};

// The plan of resolving `realname`. `index_missing` is whether index.db was
// missing when the run began (every resolution then says so first).
// Failures of the look-ups are turns of the plan, not failures of this
// call: they end the run at the point where the walk met them.
InstallPlan PlanInstall(PlanSources db, bool index_missing,
                        const std::string& realname);

// The line a kCycle turn prints: "circular dependency: a -> b -> a".
std::string CycleLine(const PlanTurn& turn);

// Whether index.db is missing (its status fails with ENOENT).
bool IndexMissing(const Paths& paths);

}  // namespace vorlets
