// The installer, the upgrader and the remover on a temporary Paths: each
// runs in a forked child (they print, and a few of their failures end the
// process), whose output and outcome the tests compare.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/write_full.h"
#include "pkg/installer.h"
#include "pkg/remover.h"
#include "pkg/upgrader.h"
#include "store/installed_registry.h"
#include "testutil/archive_builder.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

using testing::ChildResult;
using testing::Dir;
using testing::File;
using testing::ReadFile;
using testing::TempRoot;

// The call a forked child makes; a failure goes to stderr and exit status 3.
std::function<Result<void>()>* child_call = nullptr;

ChildResult runInChild(std::function<Result<void>()> call) {
  child_call = &call;
  ChildResult r = testing::RunInChild([] {
    Result<void> got = (*child_call)();
    if (!got) {
      (void)WriteFull(2, got.error().Message, "/dev/stderr");
      _exit(3);
    }
  });
  child_call = nullptr;
  return r;
}

int exitStatus(const ChildResult& r) {
  return WIFEXITED(r.Status) ? WEXITSTATUS(r.Status) : -1;
}

// The registry row as "realname|version|dependencies|family|serial", or
// "<none>".
std::string rowOf(const Paths& paths, const std::string& realname) {
  Database db = OpenInstalledRegistry(paths);
  return QueryText(db,
                   "SELECT realname || '|' || version || '|' || "
                   "quote(dependencies) || '|' || family || '|' || serial "
                   "FROM packages WHERE realname = ?",
                   {std::string_view(realname)})
      .value_or("<none>");
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool exists(const std::string& path) {
  return std::filesystem::exists(std::filesystem::symlink_status(path));
}

class InstallTest : public ::testing::Test {
 protected:
  // The standard test package of `realname` (family "app", serial 1,
  // dependency lib-1) in the temporary root; returns its path.
  std::string package(const std::string& realname) {
    std::string path = root_.Dir() + "/" + realname + ".tar.xz";
    EXPECT_TRUE(
        testing::WriteTestPackage(path, realname, "1.0", "app", 1, {"lib-1"}));
    return path;
  }
  const Paths& where() const { return root_.Where(); }
  std::string dir(const std::string& realname) const {
    return where().InstallDir(realname);
  }

  TempRoot root_;
};

TEST_F(InstallTest, InstallWritesFilesManifestRunsPostinstallAddsRow) {
  std::string pkg = package("hello-1.0");
  ChildResult r = runInChild([&] { return Install(where(), pkg, 42); });
  ASSERT_EQ(exitStatus(r), 0) << r.Err;
  EXPECT_TRUE(r.Out.ends_with(
      "\nMaking post install configuration...\npostinstall hello-1.0\n"
      "Package hello-1.0 fully installed\n"))
      << r.Out;
  EXPECT_EQ(r.Err, "");

  const std::string d = dir("hello-1.0");
  EXPECT_EQ(ReadFile(d + "/bin/hello-1.0"), "file of hello-1.0\n");
  EXPECT_EQ(modeOf(d + "/bin/hello-1.0"), 0644u);
  EXPECT_EQ(modeOf(d + "/postinstall.sh"), 0777u);
  EXPECT_EQ(modeOf(d + "/remove.sh"), 0777u);
  // The manifest is written again in its compact form, with the serial the
  // installer was given instead of the archive's.
  EXPECT_EQ(ReadFile(d + "/manifest.json"),
            R"({"name":"hello-1.0","version":"1.0",)"
            R"("description":"the hello-1.0 package","dependencies":["lib-1"],)"
            R"("author":"tests","family":"app","serial":42})");
  EXPECT_EQ(rowOf(where(), "hello-1.0"), "hello-1.0|1.0|'lib-1'|app|42");
}

TEST_F(InstallTest, InstallFailures) {
  // Archives made for the failure, beside the standard package.
  const std::string post = "#!/bin/sh\necho \"postinstall\"\nexit 3\n";
  struct {
    const char* label;
    std::string manifest;
    std::string error;
    bool dir_made;  // what was unpacked before the failure stays
  } cases[] = {
      {"a name that is no path component",
       R"({"name":"../bad-1","version":"1","family":"bad"})",
       R"(invalid package name "../bad-1")", false},
      {"a failing postinstall script",
       R"({"name":"bad-1","version":"1","family":"bad"})",
       "error exec postinstall script exit status 3", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string pkg = root_.Dir() + "/p";
    pkg += std::to_string(n++);
    pkg += ".tar.xz";
    testing::WritePackage(pkg, {File("manifest.json", c.manifest),
                                File("postinstall.sh", post, 0755), Dir("bin"),
                                File("bin/bad", "bad\n")});
    ChildResult r = runInChild([&] { return Install(where(), pkg, 5); });
    EXPECT_EQ(exitStatus(r), 3);
    EXPECT_TRUE(r.Err.ends_with(c.error)) << r.Err;
    EXPECT_EQ(exists(dir("bad-1") + "/bin/bad"), c.dir_made);
    EXPECT_EQ(rowOf(where(), "bad-1"), "<none>");
  }
  EXPECT_FALSE(exists(where().PackageRoot + "/../bad-1"));
}

TEST_F(InstallTest, UpgradeUnpacksOverRenamesAndSwapsTheRows) {
  std::string old_pkg = package("app-1");
  ASSERT_EQ(
      exitStatus(runInChild([&] { return Install(where(), old_pkg, 1); })), 0);
  std::string new_pkg = package("app-2");
  ChildResult r =
      runInChild([&] { return Upgrade(where(), new_pkg, "app-1", 9); });
  ASSERT_EQ(exitStatus(r), 0) << r.Err;
  EXPECT_TRUE(r.Out.starts_with("Unpacking (app-1) above (app-2)\n")) << r.Out;
  EXPECT_TRUE(r.Out.ends_with(
      "Making post install configuration...\npostinstall app-2\n"
      "Package app-2 fully installed you maybe run: \"source ~/.bashrc \"\n"))
      << r.Out;

  EXPECT_FALSE(exists(dir("app-1")));
  // The new files went over the old ones, which stay where not replaced.
  EXPECT_EQ(ReadFile(dir("app-2") + "/bin/app-2"), "file of app-2\n");
  EXPECT_EQ(ReadFile(dir("app-2") + "/bin/app-1"), "file of app-1\n");
  EXPECT_TRUE(ReadFile(dir("app-2") + "/manifest.json")
                  .ends_with(R"("family":"app","serial":9})"));
  EXPECT_EQ(rowOf(where(), "app-1"), "<none>");
  EXPECT_EQ(rowOf(where(), "app-2"), "app-2|1.0|'lib-1'|app|9");
}

TEST_F(InstallTest, UpgradeFailures) {
  std::string old_pkg = package("app-1");
  ASSERT_EQ(
      exitStatus(runInChild([&] { return Install(where(), old_pkg, 1); })), 0);
  std::string new_pkg = package("app-2");
  // The new name is taken by another installed package.
  std::filesystem::create_directories(dir("app-2"));
  ASSERT_TRUE(AddToInstalledDB(where(), "app-2", "0.9", {}, "other", 3));
  struct {
    const char* og_realname;
    std::string error;
  } cases[] = {
      {"none-1", "this package isn't installed"},
      // Never onto an existing directory: the new files stay in the old one.
      {"app-1",
       "rename " + dir("app-1") + " " + dir("app-2") + ": file exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.og_realname);
    ChildResult r =
        runInChild([&] { return Upgrade(where(), new_pkg, c.og_realname, 9); });
    EXPECT_EQ(exitStatus(r), 3);
    EXPECT_EQ(r.Err, c.error);
    EXPECT_EQ(rowOf(where(), "app-1"), "app-1|1.0|'lib-1'|app|1");
    EXPECT_EQ(rowOf(where(), "app-2"), "app-2|0.9|NULL|other|3");
  }
  EXPECT_EQ(ReadFile(dir("app-1") + "/bin/app-2"), "file of app-2\n");
  EXPECT_FALSE(exists(dir("app-2") + "/bin"));
}

TEST_F(InstallTest, RemoveOnlyAfterYes) {
  struct {
    std::string answer;
    bool removed;
  } cases[] = {
      {"y", true}, {"Y", true}, {"n", false}, {"", false}, {"yes", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("answer [" + c.answer + "]");
    const std::string name = "tool-" + std::to_string(++n);
    std::string pkg = package(name);
    ASSERT_EQ(exitStatus(runInChild([&] { return Install(where(), pkg, 1); })),
              0);
    ChildResult r = runInChild(
        [&] { return Unninstall(where(), name, [&] { return c.answer; }); });
    const std::string question = "Sure you will remove " + name + " ? y/n ";
    if (c.removed) {
      EXPECT_EQ(exitStatus(r), 0) << r.Err;
      EXPECT_EQ(r.Out,
                question + "remove " + name + "\nSucessifully removed\n");
      EXPECT_FALSE(exists(dir(name)));
      EXPECT_EQ(rowOf(where(), name), "<none>");
    } else {
      EXPECT_EQ(exitStatus(r), 3);
      EXPECT_EQ(r.Out, question);
      EXPECT_EQ(r.Err, "operation cancelled");
      EXPECT_TRUE(exists(dir(name) + "/bin/" + name));
      EXPECT_EQ(rowOf(where(), name), name + "|1.0|'lib-1'|app|1");
    }
  }
  ChildResult r = runInChild([&] {
    return Unninstall(where(), "none-1", [] { return std::string("y"); });
  });
  EXPECT_EQ(exitStatus(r), 3);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "this package isn't installed");
}

}  // namespace
}  // namespace vorlets
