// The installer, the upgrader and the remover on a temporary Paths, called
// in-process: the tests compare what they print and what they return.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pkg/installer.h"
#include "pkg/remover.h"
#include "pkg/upgrader.h"
#include "store/installed_registry.h"
#include "testutil/archive_builder.h"
#include "testutil/capture_output.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

using testing::Dir;
using testing::File;
using testing::ReadFile;
using testing::TempRoot;

// One call's outcome and what it printed.
struct Outcome {
  // Filled in by run, which assigns it from inside the captured call.
  Result<void> Got;
  std::string Out;
  std::string Err;
  // The returned failure's text, "" on success.
  std::string Error() const { return Got ? "" : Got.error().Message; }
};

// Runs the call with its output captured. The result leaves through the reference to o, since
// CaptureOutput itself returns only the printed text. Assertions belong after this call, on the
// returned Outcome.
Outcome run(const std::function<Result<void>()>& call) {
  Outcome o;
  testing::Captured c = testing::CaptureOutput([&] { o.Got = call(); });
  o.Out = std::move(c.Out);
  o.Err = std::move(c.Err);
  return o;
}

// The registry row as "realname|version|dependencies|family|serial", or
// "<none>".
std::string rowOf(const Paths& paths, const std::string& realname) {
  Database db = OpenInstalledRegistry(paths);
  // In SQL, joining a NULL with || makes the whole text NULL. quote() turns it into the word NULL
  // instead and puts real text in quotes, so a row without dependencies stays distinct from a
  // missing row.
  return QueryText(db,
                   "SELECT realname || '|' || version || '|' || "
                   "quote(dependencies) || '|' || family || '|' || serial "
                   "FROM packages WHERE realname = ?",
                   {std::string_view(realname)})
      .value_or("<none>");
}

// Gives 0 when stat fails, so a missing file fails a comparison with an expected mode.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Looks at the entry itself and not at a link's target, so a dangling symlink counts as existing.
bool exists(const std::string& path) {
  return std::filesystem::exists(std::filesystem::symlink_status(path));
}

// Each test gets its own root, and with it an empty set of packages and its own registry.
class InstallTest : public ::testing::Test {
 protected:
  // The standard test package of `realname` (family "app", serial 1,
  // dependency lib-1) in the temporary root; returns its path.
  std::string package(const std::string& realname) {
    // The helper returns a value, so it can't use ASSERT_TRUE; a failed write is recorded and the
    // test goes on to fail at the install.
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
  Outcome r = run([&] { return Install(where(), pkg, 42); });
  ASSERT_TRUE(r.Got) << r.Error();
  // Only the end of the output is compared; what is printed while unpacking comes before it and is
  // left open.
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
  // The registry gets the given serial as well, 42 and not the archive's 1, so that it agrees with
  // the manifest on disk.
  EXPECT_EQ(rowOf(where(), "hello-1.0"), "hello-1.0|1.0|'lib-1'|app|42");
}

TEST_F(InstallTest, InstallFailures) {
  // Archives made for the failure, beside the standard package.
  const std::string post = "#!/bin/sh\necho \"postinstall\"\nexit 3\n";
  // A bad name is refused before anything is unpacked. A failing script comes after unpacking, so
  // its files stay on disk, but no registry row is added in either case.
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
    // Both archives have the same failing script. The first case reports the name and not exit
    // status 3, which shows that the name is checked before the script runs.
    testing::WritePackage(pkg, {File("manifest.json", c.manifest),
                                File("postinstall.sh", post, 0755), Dir("bin"),
                                File("bin/bad", "bad\n")});
    Outcome r = run([&] { return Install(where(), pkg, 5); });
    ASSERT_FALSE(r.Got);
    // The run goes on: the caller reports it.
    EXPECT_EQ(r.Got.error().End, Ending::kGoOn);
    EXPECT_EQ(r.Error(), c.error);
    EXPECT_EQ(exists(dir("bad-1") + "/bin/bad"), c.dir_made);
    EXPECT_EQ(rowOf(where(), "bad-1"), "<none>");
  }
  // This is where "../bad-1" would have landed if the name had been joined to the package root
  // unchecked.
  EXPECT_FALSE(exists(where().PackageRoot + "/../bad-1"));
}

TEST_F(InstallTest, UpgradeUnpacksOverRenamesAndSwapsTheRows) {
  std::string old_pkg = package("app-1");
  ASSERT_TRUE(run([&] { return Install(where(), old_pkg, 1); }).Got);
  std::string new_pkg = package("app-2");
  // Takes the new archive, the name of the installed package to replace and the serial for the new
  // one.
  Outcome r = run([&] { return Upgrade(where(), new_pkg, "app-1", 9); });
  ASSERT_TRUE(r.Got) << r.Error();
  EXPECT_TRUE(r.Out.starts_with("Unpacking (app-1) above (app-2)\n")) << r.Out;
  EXPECT_TRUE(r.Out.ends_with(
      "Making post install configuration...\npostinstall app-2\n"
      "Package app-2 fully installed you maybe run: \"source ~/.bashrc \"\n"))
      << r.Out;

  // The old directory is gone because it was renamed to the new name, not because its files were
  // deleted.
  EXPECT_FALSE(exists(dir("app-1")));
  // The new files went over the old ones, which stay where not replaced.
  EXPECT_EQ(ReadFile(dir("app-2") + "/bin/app-2"), "file of app-2\n");
  // This file came from app-1 and isn't in the new package; it moved along with the renamed
  // directory.
  EXPECT_EQ(ReadFile(dir("app-2") + "/bin/app-1"), "file of app-1\n");
  EXPECT_TRUE(ReadFile(dir("app-2") + "/manifest.json")
                  .ends_with(R"("family":"app","serial":9})"));
  // The old row goes and the new one appears with serial 9, so the family doesn't end up with two
  // entries.
  EXPECT_EQ(rowOf(where(), "app-1"), "<none>");
  EXPECT_EQ(rowOf(where(), "app-2"), "app-2|1.0|'lib-1'|app|9");
}

// A failed upgrade must leave both registry rows as they were. The two cases run one after the
// other on the same root, and the files are checked after the loop.
TEST_F(InstallTest, UpgradeFailures) {
  std::string old_pkg = package("app-1");
  ASSERT_TRUE(run([&] { return Install(where(), old_pkg, 1); }).Got);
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
    Outcome r =
        run([&] { return Upgrade(where(), new_pkg, c.og_realname, 9); });
    ASSERT_FALSE(r.Got);
    EXPECT_EQ(r.Got.error().End, Ending::kGoOn);
    EXPECT_EQ(r.Error(), c.error);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(rowOf(where(), "app-1"), "app-1|1.0|'lib-1'|app|1");
    // The empty dependency list given above is stored as NULL, not as empty text.
    EXPECT_EQ(rowOf(where(), "app-2"), "app-2|0.9|NULL|other|3");
  }
  // Unpacking comes before the rename, so when the rename is refused the new file already lies in
  // the old directory.
  EXPECT_EQ(ReadFile(dir("app-1") + "/bin/app-2"), "file of app-2\n");
  EXPECT_FALSE(exists(dir("app-2") + "/bin"));
}

// The failures that end the run are returned as such, for the front end to
// carry out, with nothing printed by the operation itself.
TEST_F(InstallTest, FailuresThatEndTheRunAreReturnedAsSuch) {
  // An archive with a file but no manifest.json, for the two cases that end in a panic.
  const std::string bare = root_.Dir() + "/bare.tar.xz";
  testing::WritePackage(bare, {Dir("bin"), File("bin/x", "x\n")});
  std::string pkg = package("app-1");
  struct {
    const char* label;
    std::function<Result<void>()> call;
    bool registry_unusable;  // installed.db is a directory
    Ending end;
    std::string error;
  } cases[] = {
      {"install, no manifest", [&] { return Install(where(), bare, 1); }, false,
       Ending::kPanic, "can't find manifest.json"},
      {"upgrade, no manifest",
       [&] { return Upgrade(where(), bare, "app-1", 2); }, false,
       Ending::kPanic, "can't find manifest.json"},
      {"install, registry row can't be added",
       [&] { return Install(where(), pkg, 1); }, true, Ending::kExit,
       where().InstalledPath() + ": unable to open database file (14)"},
      {"upgrade, registry can't be opened",
       [&] { return Upgrade(where(), pkg, "app-1", 2); }, true, Ending::kExit,
       "unable to open database file (14)"},
  };
  // Needed by the cases below: it creates the registry file that the loop moves aside, and it
  // makes app-1 an installed package for the upgrades.
  ASSERT_TRUE(run([&] { return Install(where(), pkg, 1); }).Got);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string registry = where().InstalledPath();
    const std::string aside = registry + ".aside";
    if (c.registry_unusable) {
      // SQLite can't open a directory as a database file, which gives the error with code 14. The
      // real registry is kept aside unchanged.
      ASSERT_EQ(::rename(registry.c_str(), aside.c_str()), 0);
      std::filesystem::create_directory(registry);
    }
    Outcome r = run(c.call);
    // Put back before the checks, so that the next case and the final row check find the real
    // registry. The remove works only on an empty directory, so nothing may have been written into
    // it.
    if (c.registry_unusable) {
      std::filesystem::remove(registry);
      ASSERT_EQ(::rename(aside.c_str(), registry.c_str()), 0);
    }
    ASSERT_FALSE(r.Got);
    EXPECT_EQ(r.Got.error().End, c.end);
    EXPECT_EQ(r.Error(), c.error);
    // A stack is recorded for a panic and for no other ending: with kExit the right side is true,
    // so the stack must be empty.
    EXPECT_EQ(r.Got.error().Stack.empty(), c.end != Ending::kPanic);
    EXPECT_EQ(r.Err, "");
  }
  // The row of the first install survives all four failures unchanged.
  EXPECT_EQ(rowOf(where(), "app-1"), "app-1|1.0|'lib-1'|app|1");
}

// Only a lone "y" or "Y" confirms. An empty answer and even "yes" cancel, and a cancelled removal
// is returned as a failure.
TEST_F(InstallTest, RemoveOnlyAfterYes) {
  struct {
    std::string answer;
    bool removed;
  } cases[] = {
      {"y", true}, {"Y", true}, {"n", false}, {"", false}, {"yes", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("answer [" + c.answer + "]");
    // Each answer gets a package of its own, tool-1 to tool-5, so a removal in one case can't
    // affect the next.
    const std::string name = "tool-" + std::to_string(++n);
    std::string pkg = package(name);
    ASSERT_TRUE(run([&] { return Install(where(), pkg, 1); }).Got);
    // The answer is passed as a function, so the test stands in for the user without any real
    // input.
    Outcome r = run(
        [&] { return Unninstall(where(), name, [&] { return c.answer; }); });
    const std::string question = "Sure you will remove " + name + " ? y/n ";
    if (c.removed) {
      EXPECT_TRUE(r.Got) << r.Error();
      EXPECT_EQ(r.Out,
                question + "remove " + name + "\nSucessifully removed\n");
      EXPECT_FALSE(exists(dir(name)));
      EXPECT_EQ(rowOf(where(), name), "<none>");
    } else {
      EXPECT_FALSE(r.Got);
      EXPECT_EQ(r.Out, question);
      EXPECT_EQ(r.Error(), "operation cancelled");
      // Cancelling leaves both the files and the registry row.
      EXPECT_TRUE(exists(dir(name) + "/bin/" + name));
      EXPECT_EQ(rowOf(where(), name), name + "|1.0|'lib-1'|app|1");
    }
  }
  // The answer would be "y", but an unknown package is refused before the question is printed, so
  // the output stays empty.
  Outcome r = run([&] {
    return Unninstall(where(), "none-1", [] { return std::string("y"); });
  });
  EXPECT_FALSE(r.Got);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Error(), "this package isn't installed");
}

}  // namespace
}  // namespace vorlets
