// QueryInstall in-process, on a temporary Paths, on the roads that stay in
// the package cache (no LAN question, no download): what it prints, what it
// installs, and the failures it returns because they end the run.
#include "pkg/resolve.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/sha256.h"
#include "base/unique_fd.h"
#include "pkg/package_cache.h"
#include "store/installed_registry.h"
#include "store/sqlite.h"
#include "testutil/archive_builder.h"
#include "testutil/capture_output.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

using testing::TempRoot;

std::string sha256Of(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return Sha256HexOfFile(fd.Get(), path).value_or("");
}

class QueryInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Database index(where().IndexPath());
    ASSERT_TRUE(Exec(index,
                     "CREATE TABLE packages (realname TEXT, name TEXT, "
                     "version TEXT, description TEXT, dependencies TEXT, "
                     "mirrors TEXT, serial INTEGER, hash TEXT, family TEXT)"));
    std::filesystem::create_directories(where().CacheDir);
  }

  // The standard package of `realname` in the package cache, listed in the
  // index with `deps` (NULL when empty) and the digest of what was cached.
  void cached(const std::string& realname,
              const std::vector<std::string>& deps = {}) {
    const std::string file = realname + ".tar.xz";
    const std::string path = CachePath(where(), file);
    ASSERT_TRUE(
        testing::WriteTestPackage(path, realname, "1.0", "app", 1, deps));
    std::string joined;
    for (const std::string& d : deps) joined += (joined.empty() ? "" : " ") + d;
    Database index(where().IndexPath());
    ASSERT_TRUE(Exec(
        index,
        "INSERT INTO packages VALUES (?, ?, '1.0', 'd', NULLIF(?, ''), ?, 7, "
        "?, 'app')",
        {std::string_view(realname), std::string_view(realname),
         std::string_view(joined),
         std::string_view("http://mirror.invalid/pool/" + file),
         std::string_view(sha256Of(path))}));
    // Every road of these tests stays in the cache.
    ASSERT_TRUE(CheckDownloaded(where(), file));
  }

  Result<InstallOutcome> queryInstall(
      const std::string& realname, std::optional<UpgradeTarget> upgrade = {}) {
    Result<InstallOutcome> got;
    testing::Captured c = testing::CaptureOutput([&] {
      got = QueryInstall(InstallRun{where(), upgrade}, realname);
    });
    out_ = c.Out;
    err_ = c.Err;
    return got;
  }

  std::vector<std::string> installed() {
    Database db = OpenInstalledRegistry(where());
    std::vector<std::string> names;
    Rows rows(db, "SELECT realname FROM packages ORDER BY rowid", {});
    for (auto more = rows.Next(); more && *more; more = rows.Next()) {
      names.push_back(rows.Text(0).value_or("?"));
    }
    return names;
  }

  const Paths& where() const { return root_.Where(); }

  TempRoot root_;
  std::string out_;
  std::string err_;
};

TEST_F(QueryInstallTest, CacheHitInstallsDependenciesFirst) {
  cached("lib-1");
  cached("app-1", {"lib-1"});
  Result<InstallOutcome> got = queryInstall("app-1");
  ASSERT_TRUE(got) << got.error().Message;
  EXPECT_TRUE(got->AllInstalled);
  // The dependency's whole road, then the package's.
  const std::string lib_road = "Checking if the package exists\n";
  ASSERT_TRUE(out_.starts_with(lib_road)) << out_;
  const size_t lib_done = out_.find("Package lib-1 fully installed\n");
  const size_t app_check = out_.find(lib_road, lib_road.size());
  ASSERT_NE(lib_done, std::string::npos) << out_;
  ASSERT_NE(app_check, std::string::npos) << out_;
  EXPECT_LT(lib_done, app_check);
  EXPECT_TRUE(out_.ends_with("Package app-1 fully installed\n")) << out_;
  EXPECT_EQ(err_, "");
  EXPECT_EQ(installed(), (std::vector<std::string>{"lib-1", "app-1"}));

  // Once installed, nothing but the message: nothing needed doing.
  got = queryInstall("app-1");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->AllInstalled);
  EXPECT_EQ(out_, "Alredy installed!\n");
}

TEST_F(QueryInstallTest, TamperedCachedArchiveIsRemovedAndTheRunGoesOn) {
  cached("app-1");
  const std::string path = CachePath(where(), "app-1.tar.xz");
  testing::WriteFile(path, "not what the index says");
  Result<InstallOutcome> got = queryInstall("app-1");
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->AllInstalled);
  EXPECT_EQ(out_,
            "Checking if the package exists\ntampered package, removing "
            "it...\nplease run the command again\n");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(installed(), std::vector<std::string>{});
}

// A dependency that wasn't installed leaves the run incomplete, although
// the package that needs it went on to be installed.
TEST_F(QueryInstallTest, AFailedDependencyLeavesTheRunIncomplete) {
  cached("lib-1");
  cached("app-1", {"lib-1"});
  testing::WriteFile(CachePath(where(), "lib-1.tar.xz"), "tampered");
  Result<InstallOutcome> got = queryInstall("app-1");
  ASSERT_TRUE(got) << got.error().Message;
  EXPECT_FALSE(got->AllInstalled);
  EXPECT_EQ(installed(), std::vector<std::string>{"app-1"});
}

// The failures that end the run come back up unreported, with the ending
// they call for; what ran before them has printed its own messages.
TEST_F(QueryInstallTest, FailuresThatEndTheRunAreReturned) {
  cached("app-1");
  cached("app-2");
  ASSERT_TRUE(AddToInstalledDB(where(), "other-1", "1", {}, "other", 1));
  struct {
    const char* label;
    std::string realname;
    std::optional<UpgradeTarget> upgrade;
    Ending end;
    std::string error;
    std::string out;
  } cases[] = {
      {"a realname the index lacks", "none-1", std::nullopt, Ending::kPanic,
       "sql: no rows in result set", ""},
      {"the upgrader fails on a cache hit", "app-2",
       UpgradeTarget{"app-2", "old-1", 9}, Ending::kExit,
       "this package isn't installed", "Checking if the package exists\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Result<InstallOutcome> got = queryInstall(c.realname, c.upgrade);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().End, c.end);
    EXPECT_EQ(got.error().Message, c.error);
    EXPECT_EQ(out_, c.out);
    EXPECT_EQ(err_, "");
  }
}

TEST_F(QueryInstallTest, NoIndexIsSaidAndTheLookUpEndsTheRun) {
  std::filesystem::remove(where().IndexPath());
  Result<InstallOutcome> got = queryInstall("app-1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().End, Ending::kPanic);
  EXPECT_EQ(got.error().Message,
            "SQL logic error: no such table: packages (1)");
  EXPECT_EQ(out_, "cant find index.db, please use sync first\n");
}

}  // namespace
}  // namespace vorlets
