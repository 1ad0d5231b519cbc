/*
 * Runs the query tool in-process against databases and install directories built in a temporary
 * root, and compares exit status, standard output and standard error byte for byte. Check takes a
 * table of cases and passes each argument list to Ask, which calls RunQuery with string streams
 * and a working directory chosen by the test. The fixture fills the index, the registry and one
 * install directory beforehand; the test without it rewrites its files step by step, so its blocks
 * depend on their order. Status 0 means an answer or the help text, 1 means nothing matched, and 2
 * means a usage error or trouble.
 */
#include "query/query_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "store/installed_registry.h"
#include "store/sqlite.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

// Status starts at -1, a value no case expects, so an answer that was never filled in can't pass
// for a real one.
struct Answer {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// The arguments are taken by value because the program name is inserted in front of them, as in
// argv, and the caller's table must stay as it was. The default cwd is a failure, so a command
// that needs the working directory shows it as an error instead of quietly using that of the test
// process.
Answer Ask(const Paths& paths, std::vector<std::string> args,
           const Result<std::string>& cwd = Fail("getcwd: unused")) {
  args.insert(args.begin(), "vorlets-query");
  std::ostringstream out, err;
  Answer a;
  a.Status = RunQuery(args, paths, cwd, out, err);
  a.Out = out.str();
  a.Err = err.str();
  return a;
}

// Any failure of stat counts as absent, and a symbolic link is followed, so a dangling one is
// absent too.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The usage text is spelled out a second time here, so a change to the tool's commands or options
// has to be made in both places.
constexpr const char* kUsage =
    "usage: vorlets-query [--json] search TEXT | info NAME_OR_REALNAME | "
    "files REALNAME | owns PATH | installed | upgradable [--realnames] | "
    "rdepends [--recursive] REALNAME | orphans | verify [REALNAME] | "
    "history [--since DATE] | cache | plan install NAME_OR_REALNAME | "
    "plan upgrade REALNAME\n";

// An index of three builds (two of the family hello), a registry holding
// hello-1.0 and libgreet-1, and the install directory of hello-1.0.
class QueryToolTest : public ::testing::Test {
 protected:
  // The rows are chosen for their edge cases. hello-2.0 goes in before hello-1.0, yet answers list
  // hello-1.0 first. Its dependencies are separated by space, tab, space and end in a newline, and
  // its serial is text, which SQLite turns into the integer 2 because of the column type. Absent
  // dependencies appear both as NULL and as an empty string.
  void SetUp() override {
    Database index(paths_.IndexPath());
    ASSERT_TRUE(Exec(index,
                     "CREATE TABLE packages (realname TEXT NOT NULL UNIQUE, "
                     "name TEXT, version TEXT, description TEXT, dependencies "
                     "TEXT, mirrors TEXT, serial INTEGER, hash TEXT, family "
                     "TEXT)"));
    ASSERT_TRUE(Exec(
        index,
        "INSERT INTO packages VALUES "
        "('hello-2.0', 'hello', '2.0', 'Says hello louder', "
        "'libgreet-1 \t libc-2\n', 'http://m/hello-2.0.tar.xz', '2', 'bb', "
        "'hello'), "
        "('hello-1.0', 'hello', '1.0', 'Says Hello', NULL, "
        "'http://m/hello-1.0.tar.xz', 1, 'aa', 'hello'), "
        "('libgreet-1', 'libgreet', '1', 'Greeting library (100%)', '', "
        "'http://m/libgreet-1.tar.xz', 7, 'cc', 'libgreet')"));
    // hello-1.0 depends on libgreet-1, and libgreet-1 gets the largest 64-bit serial, which lies
    // beyond SQLite's signed integers and still has to be printed unchanged.
    ASSERT_TRUE(AddToInstalledDB(paths_, "hello-1.0", "1.0", {"libgreet-1"},
                                 "hello", 1));
    ASSERT_TRUE(AddToInstalledDB(paths_, "libgreet-1", "1", {}, "libgreet",
                                 UINT64_MAX));
    // Only hello-1.0 gets a directory; libgreet-1 is registered without one, which the files
    // command must report. The link lib points to bin and shows whether a listing follows links.
    const std::string dir = paths_.InstallDir("hello-1.0");
    testing::WriteFile(dir + "/manifest.json", "{}");
    testing::WriteFile(dir + "/bin/hello", "#!/bin/sh\n", 0755);
    testing::WriteFile(dir + "/share/doc/README", "hi\n");
    ASSERT_EQ(symlink("bin", (dir + "/lib").c_str()), 0);
  }

  // The order of these members matters: paths_ refers into root_ and pkg_ is copied from paths_,
  // and members are initialised in the order they are declared.
  testing::TempRoot root_;
  const Paths& paths_ = root_.Where();
  const std::string pkg_ = paths_.PackageRoot;
};

struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

// The cases run in order on the same files, and the checks are EXPECTs, so one wrong case doesn't
// hide the next. Each argument is shown in brackets, which keeps empty ones and ones with spaces
// readable in the trace.
void Check(const Paths& paths, const std::vector<Case>& cases,
           const Result<std::string>& cwd = Fail("getcwd: unused")) {
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " [" + a + "]";
    SCOPED_TRACE(shown);
    Answer a = Ask(paths, c.args, cwd);
    EXPECT_EQ(a.Status, c.status);
    EXPECT_EQ(a.Out, c.out);
    EXPECT_EQ(a.Err, c.err);
  }
}

// The text is matched without regard to case and taken literally: \"%\" finds only the description
// with \"100%\", and \"_\" finds nothing, while as LIKE wildcards both would match every row.
// Dependencies aren't searched: \"libc-2\" stands only in those of hello-2.0 and gives status 1.
// With --json, an empty answer is still an array, but the status stays 1.
TEST_F(QueryToolTest, Search) {
  Check(
      paths_,
      {
          {{"search", "HELLO"},
           0,
           "hello-1.0\t1.0\tSays Hello\nhello-2.0\t2.0\tSays hello louder\n",
           ""},
          {{"search", "greet"},
           0,
           "libgreet-1\t1\tGreeting library (100%)\n",
           ""},
          {{"search", "%"}, 0, "libgreet-1\t1\tGreeting library (100%)\n", ""},
          {{"search", "_"}, 1, "", ""},
          {{"search", "libc-2"}, 1, "", ""},
          {{"search", "zzz"}, 1, "", ""},
          {{"search", "zzz", "--json"}, 1, "[]\n", ""},
          {{"--json", "search", "greet"},
           0,
           "[\n"
           "  {\n"
           "    \"realname\": \"libgreet-1\",\n"
           "    \"name\": \"libgreet\",\n"
           "    \"version\": \"1\",\n"
           "    \"description\": \"Greeting library (100%)\",\n"
           "    \"dependencies\": [],\n"
           "    \"mirrors\": \"http://m/libgreet-1.tar.xz\",\n"
           "    \"serial\": 7,\n"
           "    \"hash\": \"cc\",\n"
           "    \"family\": \"libgreet\",\n"
           "    \"installed\": true\n"
           "  }\n"
           "]\n",
           ""},
      });
}

// A name can match several builds, which are printed with an empty line between them, while a
// realname gives one. Unlike search, the match is exact, so \"Hello\" finds nothing.
TEST_F(QueryToolTest, Info) {
  const std::string hello_1 =
      "realname: hello-1.0\nname: hello\nversion: 1.0\ndescription: Says "
      "Hello\ndependencies:\nmirrors: http://m/hello-1.0.tar.xz\nserial: "
      "1\nhash: aa\nfamily: hello\ninstalled: yes\n";
  // The mixed whitespace stored between the two dependencies comes out as one space, and the
  // trailing newline adds no empty dependency.
  const std::string hello_2 =
      "realname: hello-2.0\nname: hello\nversion: 2.0\ndescription: Says "
      "hello louder\ndependencies: libgreet-1 libc-2\nmirrors: "
      "http://m/hello-2.0.tar.xz\nserial: 2\nhash: bb\nfamily: "
      "hello\ninstalled: no\n";
  Check(paths_, {
                    {{"info", "hello"}, 0, hello_1 + "\n" + hello_2, ""},
                    {{"info", "hello-2.0"}, 0, hello_2, ""},
                    {{"info", "Hello"}, 1, "", ""},
                    {{"info", "hello-2.0", "--json"},
                     0,
                     "[\n"
                     "  {\n"
                     "    \"realname\": \"hello-2.0\",\n"
                     "    \"name\": \"hello\",\n"
                     "    \"version\": \"2.0\",\n"
                     "    \"description\": \"Says hello louder\",\n"
                     "    \"dependencies\": [\n"
                     "      \"libgreet-1\",\n"
                     "      \"libc-2\"\n"
                     "    ],\n"
                     "    \"mirrors\": \"http://m/hello-2.0.tar.xz\",\n"
                     "    \"serial\": 2,\n"
                     "    \"hash\": \"bb\",\n"
                     "    \"family\": \"hello\",\n"
                     "    \"installed\": false\n"
                     "  }\n"
                     "]\n",
                     ""},
                    {{"info", "--json", "nothing"}, 1, "[]\n", ""},
                });
}

// The listing is sorted, gives full paths and leaves out the install directory itself. The link
// lib is listed but not entered, so there is no lib/hello.
TEST_F(QueryToolTest, Files) {
  const std::string d = paths_.InstallDir("hello-1.0");
  const std::string listed = d + "/bin\n" + d + "/bin/hello\n" + d + "/lib\n" +
                             d + "/manifest.json\n" + d + "/share\n" + d +
                             "/share/doc\n" + d + "/share/doc/README\n";
  // The arguments \"hello-1.0/bin\" and \"..\" would both lead to existing directories if simply
  // appended to the package root; they must count as not installed instead of being listed.
  Check(paths_, {
                    {{"files", "hello-1.0"}, 0, listed, ""},
                    {{"files", "--json", "hello-1.0"},
                     0,
                     "[\n  \"" + d + "/bin\",\n  \"" + d +
                         "/bin/hello\",\n  \"" + d + "/lib\",\n  \"" + d +
                         "/manifest.json\",\n  \"" + d + "/share\",\n  \"" + d +
                         "/share/doc\",\n  \"" + d + "/share/doc/README\"\n]\n",
                     ""},
                    // In the index but not installed; not a realname at all.
                    {{"files", "hello-2.0"}, 1, "", ""},
                    {{"files", "hello-2.0", "--json"}, 1, "[]\n", ""},
                    {{"files", "hello-1.0/bin"}, 1, "", ""},
                    {{"files", ".."}, 1, "", ""},
                    // Installed, but its directory is gone.
                    {{"files", "libgreet-1"},
                     2,
                     "",
                     "vorlets-query: open " + pkg_ +
                         "/libgreet-1: no such file or directory\n"},
                });
}

// Ownership is decided from the text of the path, without asking the file system. From the working
// directory bin of hello-1.0, \"../../libgreet-1/x\" becomes libgreet-1/x under the package root
// and belongs to libgreet-1, although that directory doesn't exist. The package must be
// registered, so a path under hello-2.0 has no owner, and neither has the package root itself.
TEST_F(QueryToolTest, OwnsWorksOnThePathAsWritten) {
  const std::string d = paths_.InstallDir("hello-1.0");
  // The row comes from the registry, not the index: the name is null because AddToInstalledDB was
  // given none, although the index has one for this realname.
  const std::string json_row =
      "[\n"
      "  {\n"
      "    \"realname\": \"hello-1.0\",\n"
      "    \"version\": \"1.0\",\n"
      "    \"dependencies\": [\n"
      "      \"libgreet-1\"\n"
      "    ],\n"
      "    \"name\": null,\n"
      "    \"family\": \"hello\",\n"
      "    \"serial\": 1\n"
      "  }\n"
      "]\n";
  Check(paths_,
        {
            {{"owns", d + "/bin/hello"}, 0, "hello-1.0\n", ""},
            {{"owns", d}, 0, "hello-1.0\n", ""},
            {{"owns", "hello"}, 0, "hello-1.0\n", ""},
            {{"owns", "./not/there/yet"}, 0, "hello-1.0\n", ""},
            {{"owns", ""}, 0, "hello-1.0\n", ""},
            {{"owns", "../../libgreet-1/x"}, 0, "libgreet-1\n", ""},
            {{"owns", d + "/../libgreet-1"}, 0, "libgreet-1\n", ""},
            {{"owns", pkg_ + "//hello-1.0/./share/../bin/"},
             0,
             "hello-1.0\n",
             ""},
            {{"owns", "../../hello-2.0/bin"}, 1, "", ""},
            {{"owns", "../.."}, 1, "", ""},
            {{"owns", "../../../vorlets-x"}, 1, "", ""},
            {{"owns", "/etc/passwd"}, 1, "", ""},
            {{"owns", "/etc/passwd", "--json"}, 1, "[]\n", ""},
            {{"owns", "--json", "hello"}, 0, json_row, ""},
        },
        d + "/bin");
  // A failed getcwd matters only to a relative path. The absolute one is answered as before.
  Check(paths_,
        {
            {{"owns", "x"},
             2,
             "",
             "vorlets-query: getcwd: no such file or directory\n"},
            {{"owns", d + "/x"}, 0, "hello-1.0\n", ""},
        },
        SysFail("getcwd", ENOENT));
}

// The serial of libgreet-1 must be printed as 2^64 - 1; read back as a signed number it would be
// -1.
TEST_F(QueryToolTest, Installed) {
  Check(paths_, {
                    {{"installed"}, 0, "hello-1.0\t1.0\nlibgreet-1\t1\n", ""},
                    {{"installed", "--json"},
                     0,
                     "[\n"
                     "  {\n"
                     "    \"realname\": \"hello-1.0\",\n"
                     "    \"version\": \"1.0\",\n"
                     "    \"dependencies\": [\n"
                     "      \"libgreet-1\"\n"
                     "    ],\n"
                     "    \"name\": null,\n"
                     "    \"family\": \"hello\",\n"
                     "    \"serial\": 1\n"
                     "  },\n"
                     "  {\n"
                     "    \"realname\": \"libgreet-1\",\n"
                     "    \"version\": \"1\",\n"
                     "    \"dependencies\": [],\n"
                     "    \"name\": null,\n"
                     "    \"family\": \"libgreet\",\n"
                     "    \"serial\": 18446744073709551615\n"
                     "  }\n"
                     "]\n",
                     ""},
                });
}

// Options may stand before or after the command until \"--\", which turns what follows into plain
// arguments. So \"--\", \"search\", \"--json\" searches for the text \"--json\" and prints no
// array when it finds nothing. Help comes before the argument count: files with two arguments and
// --help still succeeds.
TEST_F(QueryToolTest, UsageErrors) {
  auto usage = [](const std::string& reason) {
    return "vorlets-query: " + reason + "\n" + kUsage;
  };
  Check(paths_,
        {
            {{}, 2, "", usage("no command given")},
            {{"--json"}, 2, "", usage("no command given")},
            {{"list"}, 2, "", usage("unknown command list")},
            {{"search"}, 2, "", usage("search takes one argument")},
            {{"info", "a", "b"}, 2, "", usage("info takes one argument")},
            {{"installed", "x"}, 2, "", usage("installed takes no argument")},
            {{"--bogus", "installed"}, 2, "", usage("unknown option --bogus")},
            {{"search", "-x"}, 2, "", usage("unknown option -x")},
            {{"search", "--", "-x"}, 1, "", ""},
            {{"--", "search", "--json"}, 1, "", ""},
            {{"files", "--help", "x", "y"}, 0, HelpText(paths_), ""},
        });
}

// Fresh machines and broken files: nothing is created, and trouble is one
// line naming the file.
TEST(QueryToolStateTest, MissingAndCorruptDatabases) {
  testing::TempRoot root;
  const Paths& p = root.Where();
  const std::string index = p.IndexPath();
  const std::string registry = p.InstalledPath();
  // A missing index is trouble, because nothing can be looked up, while a missing registry just
  // means that nothing is installed.
  const std::string no_index =
      "vorlets-query: open " + index + ": no such file or directory\n";
  Check(p, {
               {{"search", "x"}, 2, "", no_index},
               {{"info", "x", "--json"}, 2, "", no_index},
               {{"installed"}, 1, "", ""},
               {{"installed", "--json"}, 1, "[]\n", ""},
               {{"files", "a-1"}, 1, "", ""},
               {{"owns", p.PackageRoot + "/a-1/x"}, 1, "", ""},
           });
  // SQLite creates a missing database when it is opened in its default mode, so these checks guard
  // the way the tool opens both files.
  EXPECT_FALSE(Exists(index));
  EXPECT_FALSE(Exists(registry));

  // An index made empty by a reader before any sync; a registry that `list`
  // left empty counts as nothing installed.
  testing::WriteFile(index, "");
  testing::WriteFile(registry, "");
  // An empty file is a valid SQLite database without tables. Opening it therefore works and the
  // query fails, so the message has no \"open\" in it.
  Check(p, {
               {{"search", "x"},
                2,
                "",
                "vorlets-query: " + index +
                    ": SQL logic error: no such table: packages (1)\n"},
               {{"installed"}, 1, "", ""},
           });

  // A web page saved in place of a database has no SQLite header, which SQLite notices on the
  // first read, not on opening.
  testing::WriteFile(index, "<html>404</html>\n");
  testing::WriteFile(registry, "<html>404</html>\n");
  const std::string bad_registry =
      "vorlets-query: " + registry + ": file is not a database (26)\n";
  // With both files corrupt, search reports the index alone, so trouble stays one line.
  Check(p, {
               {{"search", "x"},
                2,
                "",
                "vorlets-query: " + index + ": file is not a database (26)\n"},
               {{"installed"}, 2, "", bad_registry},
               {{"files", "a-1"}, 2, "", bad_registry},
               {{"owns", p.PackageRoot + "/a-1"}, 2, "", bad_registry},
           });
  // A corrupt registry must be left as it was found, neither repaired nor replaced.
  EXPECT_EQ(testing::ReadFile(registry), "<html>404</html>\n");

  // A good index with a corrupt registry is trouble too.
  testing::WriteFile(index, "");
  {
    // The block closes the database before the tool opens it. The table has only four of the usual
    // columns, which the last table of cases relies on.
    Database db(index);
    ASSERT_TRUE(Exec(db,
                     "CREATE TABLE packages (realname TEXT, name TEXT, "
                     "version TEXT, description TEXT)"));
    ASSERT_TRUE(Exec(db, "INSERT INTO packages VALUES ('a-1', 'a', '1', 'A')"));
  }
  // The row would match, and the plain output shows no installed state, yet search reads the
  // registry too and prints nothing when that fails.
  Check(p, {{{"search", "a"}, 2, "", bad_registry}});
  std::remove(registry.c_str());
  // Columns the index lacks are left out of info instead of being printed empty, and without a
  // registry the package counts as not installed.
  Check(p, {
               {{"search", "a"}, 0, "a-1\t1\tA\n", ""},
               {{"info", "a"},
                0,
                "realname: a-1\nname: a\nversion: 1\ndescription: "
                "A\ninstalled: no\n",
                ""},
           });
  EXPECT_FALSE(Exists(registry));
}

}  // namespace
}  // namespace vorlets
