// The plan of a run, worked out in-process from an index and a registry on
// a temporary Paths: the turns in order, for the graphs the resolution
// meets, with nothing printed and nothing installed.
#include "pkg/install_plan.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "store/installed_registry.h"
#include "store/package_index.h"
#include "store/sqlite.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

using testing::TempRoot;

// A turn as one line: "fetch R", "conflict R", "cycle a>b>a",
// "installed R", "end R: message", "no index".
std::string shown(const PlanTurn& t) {
  switch (t.Kind) {
    case TurnKind::kNoIndex:
      return "no index";
    case TurnKind::kAlreadyInstalled:
      return "installed " + t.Realname;
    case TurnKind::kConflict:
      return "conflict " + t.Realname;
    case TurnKind::kCycle: {
      std::string line = "cycle ";
      for (const std::string& link : t.Chain) line += link + ">";
      return line + t.Realname;
    }
    case TurnKind::kFetch: {
      std::string line = "fetch " + t.Realname;
      if (t.MirrorList) line += " list";
      return line;
    }
    case TurnKind::kEnd:
      return "end " + t.Realname + ": " + t.Failure.Message;
  }
  return "?";
}

class InstallPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        Exec(index_,
             "CREATE TABLE packages (realname TEXT PRIMARY KEY, name TEXT, "
             "version TEXT, description TEXT, dependencies TEXT, "
             "mirrors TEXT, serial INTEGER, hash TEXT, family TEXT)"));
  }

  void add(const std::string& realname, const std::string& deps,
           const std::string& mirrors = "") {
    const std::string url =
        mirrors.empty() ? "http://m.invalid/" + realname + ".tar.xz" : mirrors;
    ASSERT_TRUE(Exec(index_,
                     "INSERT INTO packages VALUES (?, ?, '1', 'd', "
                     "NULLIF(?, ''), ?, 3, 'h', ?)",
                     {std::string_view(realname), std::string_view(realname),
                      std::string_view(deps), std::string_view(url),
                      std::string_view(realname)}));
  }

  void installed(const std::string& realname) {
    ASSERT_TRUE(AddToInstalledDB(registry_, realname, "1", {}, realname, 1));
  }

  std::vector<std::string> plan(const std::string& realname,
                                bool index_missing = false) {
    InstallPlan p =
        PlanInstall(PlanSources{index_, registry_}, index_missing, realname);
    std::vector<std::string> lines;
    for (const PlanTurn& t : p.Turns) lines.push_back(shown(t));
    return lines;
  }

  TempRoot root_;
  Database index_ = OpenPackageIndex(root_.Where());
  Database registry_ = OpenInstalledRegistry(root_.Where());
};

using Lines = std::vector<std::string>;

TEST_F(InstallPlanTest, TurnsFollowTheResolution) {
  // A diamond with a dependency listed twice, a cycle through a diamond,
  // and an installed dependency.
  add("b-1", "");
  add("l-1", "b-1");
  add("r-1", "b-1 b-1");
  add("t-1", "l-1 r-1");
  add("cy-a", "cy-b cy-d");
  add("cy-b", "cy-a cy-c");
  add("cy-c", "");
  add("cy-d", "cy-c");
  add("old-1", "");
  add("uses-old", "old-1 b-1",
      "http://a.invalid/x.tar.xz http://b.invalid/x.tar.xz");
  installed("old-1");
  struct {
    const char* realname;
    Lines turns;
  } cases[] = {
      {"b-1", {"fetch b-1"}},
      {"t-1",
       {"fetch b-1", "fetch l-1", "conflict b-1", "conflict b-1", "fetch r-1",
        "fetch t-1"}},
      {"cy-a",
       {"cycle cy-a>cy-b>cy-a", "fetch cy-c", "fetch cy-b", "conflict cy-c",
        "fetch cy-d", "fetch cy-a"}},
      {"uses-old", {"conflict old-1", "fetch b-1", "fetch uses-old list"}},
      {"old-1", {"installed old-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.realname);
    EXPECT_EQ(plan(c.realname), c.turns);
  }
}

// A look-up that fails ends the plan where the walk meets it, after the
// turns before it; a missing index is said first.
TEST_F(InstallPlanTest, FailedLookUpsEndThePlanWhereTheyAre) {
  add("ok-1", "");
  add("broken-1", "ok-1 ghost-1");
  ASSERT_TRUE(Exec(index_,
                   "INSERT INTO packages (realname, dependencies) VALUES "
                   "('nomirror-1', 'ok-1')"));
  EXPECT_EQ(plan("broken-1"),
            (Lines{"fetch ok-1", "end ghost-1: sql: no rows in result set"}));
  EXPECT_EQ(plan("nomirror-1"),
            (Lines{"fetch ok-1",
                   "end nomirror-1: sql: Scan error on column index 0, name "
                   "\"mirrors\": converting NULL to string is unsupported"}));
  EXPECT_EQ(plan("ok-1", true), (Lines{"no index", "fetch ok-1"}));
}

// The walk keeps its own stack: a chain far deeper than a thread's stack
// could hold in recursive calls.
TEST_F(InstallPlanTest, DeepChainsArePlanned) {
  constexpr int kDepth = 50000;
  ASSERT_TRUE(Exec(index_, "BEGIN"));
  add("c0", "");
  for (int k = 1; k < kDepth; ++k) {
    add("c" + std::to_string(k), "c" + std::to_string(k - 1));
  }
  ASSERT_TRUE(Exec(index_, "COMMIT"));
  InstallPlan p = PlanInstall(PlanSources{index_, registry_}, false,
                              "c" + std::to_string(kDepth - 1));
  ASSERT_EQ(p.Turns.size(), static_cast<size_t>(kDepth));
  EXPECT_EQ(p.Turns.front().Realname, "c0");
  EXPECT_EQ(p.Turns.back().Realname, "c" + std::to_string(kDepth - 1));
}

}  // namespace
}  // namespace vorlets
