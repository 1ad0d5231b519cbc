/*
 * Packs small archives, turns each into a row with IndexRowFor, and checks what AddIndexRows and
 * RemoveIndexRows leave in the index. Dump reads the table back as text, so that whole rows can be
 * compared at once. Besides the contents of the rows, the tests hold the two editing calls to some
 * rules: a refused change leaves the file byte for byte as it was, and writers running at the same
 * time lose none of each other's rows.
 */
#include "repo/index_build.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/sha256.h"
#include "store/sqlite.h"
#include "testutil/archive_builder.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

using testing::File;
using testing::ReadFile;
using testing::TempRoot;
using testing::WriteFile;
using testing::WritePackage;

// The file name and the name in the manifest are independent: the first ends up in the mirror
// URLs, the second is the realname of the row.
std::string WriteArchive(const TempRoot& root, const std::string& file,
                         const std::string& manifest) {
  std::string path = root.Dir() + "/" + file;
  WritePackage(path, {File("manifest.json", manifest),
                      File("postinstall.sh", "#!/bin/sh\n", 0755),
                      File("remove.sh", "#!/bin/sh\n", 0755)});
  return path;
}

// The rows as "realname|name|version|description|dependencies|mirrors|
// serial|hash|family", NULL as "<null>", in realname order.
std::vector<std::string> Dump(const std::string& index) {
  Database db(index);
  Rows rows(db,
            "SELECT realname, name, version, description, dependencies, "
            "mirrors, serial, hash, family FROM packages ORDER BY realname",
            {});
  std::vector<std::string> out;
  while (true) {
    // Holds an error, false at the end of the rows, or true. An error fails the test but also has
    // to end the loop, which would otherwise not stop.
    auto more = rows.Next();
    EXPECT_TRUE(more.has_value());
    if (!more || !*more) break;
    std::string line;
    for (int c = 0; c < 9; ++c) {
      // The outer layer tells whether the read worked, the inner one whether the column is NULL;
      // both cases print as "<null>".
      auto v = rows.TextOrNull(c);
      if (c) line += '|';
      line += v && *v ? **v : std::string("<null>");
    }
    out.push_back(line);
  }
  return out;
}

// Digest of the archive's bytes on disk, worked out apart from IndexRowFor so that the `hash`
// column has something to be checked against.
std::string Hash(const std::string& path) {
  Sha256 sha;
  sha.Update(ReadFile(path));
  return sha.HexDigest();
}

// The three manifests go from full to sparse. Keys match in any letter case ("Name", "VERSION"). A
// missing version or description becomes an empty string and a missing serial 0, but dependencies
// that are missing or empty become NULL.
TEST(IndexBuildTest, RowsFromManifests) {
  TempRoot root;
  std::string a = WriteArchive(
      root, "a-1.tar.xz",
      R"({"Name":"a-1","VERSION":"1.0","description":"the a","dependencies":["b-2","c-3"],"family":"a","serial":9})");
  std::string b = WriteArchive(
      root, "b-2.tar.xz",
      R"({"name":"b-2","version":"2","dependencies":[],"family":"b","serial":1})");
  std::string c =
      WriteArchive(root, "c-3.tar.xz", R"({"name":"c-3","family":"c"})");
  std::vector<IndexRow> rows;
  for (const std::string& p : {a, b, c}) {
    Result<IndexRow> row =
        IndexRowFor(p, {"http://m1/pool/", "https://m2/x//"}, std::nullopt);
    ASSERT_TRUE(row.has_value()) << row.error().Message;
    rows.push_back(*row);
  }
  const std::string index = root.Dir() + "/index.db";
  // No index exists yet; the call creates the file and its table.
  ASSERT_TRUE(AddIndexRows(index, rows).has_value());
  EXPECT_EQ(Dump(index),
            (std::vector<std::string>{
                "a-1|a|1.0|the a|b-2 c-3|http://m1/pool/a-1.tar.xz "
                "https://m2/x/a-1.tar.xz|9|" +
                    Hash(a) + "|a",
                "b-2|b|2||<null>|http://m1/pool/b-2.tar.xz "
                "https://m2/x/b-2.tar.xz|1|" +
                    Hash(b) + "|b",
                "c-3|c|||<null>|http://m1/pool/c-3.tar.xz "
                "https://m2/x/c-3.tar.xz|0|" +
                    Hash(c) + "|c",
            }));
  // A name passed in replaces the one the row would get by itself, and a mirror without a final
  // slash gains one.
  Result<IndexRow> named = IndexRowFor(a, {"http://m1"}, "alpha");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->Name, "alpha");
  EXPECT_EQ(named->Mirrors, "http://m1/a-1.tar.xz");
}

TEST(IndexBuildTest, AddReplacesTheRowAndKeepsTheOthers) {
  TempRoot root;
  const std::string index = root.Dir() + "/index.db";
  std::string a1 = WriteArchive(root, "a.tar.xz",
                                R"({"name":"a-1","family":"a","serial":1})");
  std::string b = WriteArchive(root, "b.tar.xz",
                               R"({"name":"b-1","family":"b","serial":1})");
  auto row = [&](const std::string& p) {
    Result<IndexRow> r = IndexRowFor(p, {"http://m"}, std::nullopt);
    EXPECT_TRUE(r.has_value());
    return *r;
  };
  ASSERT_TRUE(AddIndexRows(index, {row(a1), row(b)}).has_value());
  // Differs from the 0644 a new database file gets under the common umask 022, so a replacement
  // file that did not take over the old mode would be noticed.
  chmod(index.c_str(), 0640);
  std::vector<std::string> before = Dump(index);
  // Another file name but the same realname, a-1: the realname decides which row is replaced.
  std::string a2 = WriteArchive(
      root, "a2.tar.xz",
      R"({"name":"a-1","version":"rebuilt","family":"a","serial":5})");
  ASSERT_TRUE(AddIndexRows(index, {row(a2)}).has_value());
  std::vector<std::string> after = Dump(index);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0],
            "a-1|a|rebuilt||<null>|http://m/a2.tar.xz|5|" + Hash(a2) + "|a");
  EXPECT_EQ(after[1], before[1]);
  struct stat st {};
  ASSERT_EQ(stat(index.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing but the index is left beside it.
  int files = 0;
  // The prefix also catches SQLite's companions, such as index.db-journal, so a count of 1 means
  // the index alone.
  for (const auto& e : std::filesystem::directory_iterator(root.Dir())) {
    if (e.path().filename().string().starts_with("index.db")) ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(IndexBuildTest, RemoveDropsRowsOrNothing) {
  TempRoot root;
  const std::string index = root.Dir() + "/index.db";
  std::vector<IndexRow> rows;
  for (const char* n : {"a-1", "b-1", "c-1"}) {
    std::string p = WriteArchive(
        root, std::string(n) + ".tar.xz",
        std::string(R"({"name":")") + n + R"(","family":"f","serial":1})");
    rows.push_back(*IndexRowFor(p, {"http://m"}, std::nullopt));
  }
  ASSERT_TRUE(AddIndexRows(index, rows).has_value());
  std::string before = ReadFile(index);
  // a-1 exists and comes before the unknown zz-9, yet it must stay: the list is removed as a whole
  // or not at all.
  Result<void> r = RemoveIndexRows(index, {"a-1", "zz-9"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message, "\"zz-9\": not in " + index);
  EXPECT_EQ(ReadFile(index), before);
  ASSERT_TRUE(RemoveIndexRows(index, {"a-1", "c-1"}).has_value());
  std::vector<std::string> left = Dump(index);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("b-1|"));

  // Removing from an absent index fails without creating an empty one.
  Result<void> missing = RemoveIndexRows(root.Dir() + "/none.db", {"b-1"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message,
            "open " + root.Dir() + "/none.db: no such file or directory");
  EXPECT_FALSE(std::filesystem::exists(root.Dir() + "/none.db"));
}

// Uses processes, as separate runs of a tool would, each opening the index on its own. The file
// does not exist at the start, so its creation is contended as well. The rows are made before the
// forks, which leaves the children nothing to do but add.
TEST(IndexBuildTest, ConcurrentAddsLoseNoRow) {
  TempRoot root;
  const std::string index = root.Dir() + "/index.db";
  constexpr int kWriters = 8;
  std::vector<IndexRow> rows;
  for (int i = 0; i < kWriters; ++i) {
    std::string n = "p";
    n += std::to_string(i);
    n += "-1";
    std::string p =
        WriteArchive(root, n + ".tar.xz",
                     R"({"name":")" + n + R"(","family":"p","serial":)" +
                         std::to_string(i) + "}");
    rows.push_back(*IndexRowFor(p, {"http://m"}, std::nullopt));
  }
  std::vector<pid_t> children;
  for (int i = 0; i < kWriters; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child here: it neither goes on with the parent's loop nor flushes output
    // buffers it inherited.
    if (pid == 0) _exit(AddIndexRows(index, {rows[i]}).has_value() ? 0 : 1);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code has a meaning only if the child exited; one killed by a signal must count as
    // failed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(Dump(index).size(), static_cast<size_t>(kWriters));
}

// Each case is refused by IndexRowFor before an index is involved. The serial is 2^63, one more
// than a signed 64-bit column holds. "%41" decodes to "A", so a client would ask the mirror for
// xA.tar.xz, a file that is not there.
TEST(IndexBuildTest, RefusedArchivesAndIndexes) {
  TempRoot root;
  struct {
    const char* manifest;
    const char* file;
    std::vector<std::string> mirrors;
    std::string message;  // after "ARCHIVE: "
  } cases[] = {
      {R"({"name":"a/b"})",
       "x.tar.xz",
       {"http://m"},
       "invalid package name \"a/b\""},
      {R"({"name":"x","dependencies":["a b"]})",
       "x.tar.xz",
       {"http://m"},
       "dependency \"a b\" is empty or holds white space"},
      {R"({"name":"x","dependencies":[""]})",
       "x.tar.xz",
       {"http://m"},
       "dependency \"\" is empty or holds white space"},
      {R"({"name":"x","serial":9223372036854775808})",
       "x.tar.xz",
       {"http://m"},
       "serial 9223372036854775808 is above 9223372036854775807, the "
       "largest an index holds"},
      {R"({"name":"x"})",
       "x%41.tar.xz",
       {"http://m"},
       "the file name \"x%41.tar.xz\" does not survive in a URL "
       "(\"http://m/x%41.tar.xz\" names \"xA.tar.xz\")"},
      {R"({"name":"x"})", "x.tar.xz", {"http://m/a b"}, ""},
      {R"({"x":1})", "x.tar.xz", {"http://m"}, "invalid package name \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    std::string p = WriteArchive(root, c.file, c.manifest);
    Result<IndexRow> row = IndexRowFor(p, c.mirrors, std::nullopt);
    ASSERT_FALSE(row.has_value());
    // An empty message marks the case where the mirror is at fault; that error names the mirror
    // instead of the archive.
    if (c.message.empty()) {
      EXPECT_EQ(row.error().Message,
                "mirror \"http://m/a b\": holds white space");
    } else {
      EXPECT_EQ(row.error().Message, p + ": " + c.message);
    }
  }
  WriteFile(root.Dir() + "/junk.tar.xz", "not xz");
  Result<IndexRow> junk =
      IndexRowFor(root.Dir() + "/junk.tar.xz", {"http://m"}, std::nullopt);
  ASSERT_FALSE(junk.has_value());
  EXPECT_EQ(junk.error().Message,
            root.Dir() + "/junk.tar.xz: xz: file format not recognized");

  // An index that is not a database stays as it is.
  const std::string index = root.Dir() + "/index.db";
  WriteFile(index, "<html>not a database</html>");
  std::string p = WriteArchive(root, "ok.tar.xz", R"({"name":"ok"})");
  // The archive is a good one, so the failure can come only from the index.
  Result<void> r = AddIndexRows(index, {*IndexRowFor(p, {"http://m"}, {})});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message, index + ": file is not a database (26)");
  EXPECT_EQ(ReadFile(index), "<html>not a database</html>");
}

}  // namespace
}  // namespace vorlets
