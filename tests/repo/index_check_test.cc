/*
 * Runs CheckIndex on small SQLite files built row by row and compares the full list of problem
 * strings, so wording and order of the reports both count. Row turns its arguments into the text
 * of an SQL tuple, and MakeIndex creates the table, inserts the tuples and returns the path that
 * CheckIndex then opens. With std::nullopt as second argument only the index is examined; with a
 * pool directory the archives named by the mirrors are read too. Faults inside rows come back as a
 * value, while an index that can't be read at all comes back as an error.
 */
#include "repo/index_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/sha256.h"
#include "store/sqlite.h"
#include "testutil/archive_builder.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

using testing::TempRoot;
using testing::WriteFile;

// Has the form the check asks of a hash, 64 lowercase hexadecimal characters, which is enough
// where no pool is given and nothing is compared with a file.
const std::string kHash(64, 'a');

// An index made of raw SQL, so that it can hold what `add` never writes.
std::string MakeIndex(const TempRoot& root,
                      const std::vector<std::string>& inserts) {
  const std::string path = root.Dir() + "/index.db";
  // A local object: it goes out of scope on return, before a caller hands the same file to
  // CheckIndex.
  Database db(path);
  // No column is NOT NULL or UNIQUE, so a NULL hash, a serial of -1 or a realname held twice can
  // be inserted.
  EXPECT_TRUE(Exec(db,
                   "CREATE TABLE packages (realname TEXT, name TEXT, version "
                   "TEXT, description TEXT, dependencies TEXT, mirrors TEXT, "
                   "serial INTEGER, hash TEXT, family TEXT)")
                  .has_value());
  // Each string is one complete tuple with its parentheses. The name, version and description
  // columns are not listed in the INSERT and so stay NULL.
  for (const std::string& values : inserts) {
    // The tuple is pasted into the statement unescaped, so a quote inside a value would have to be
    // doubled by the caller.
    auto r = Exec(db,
                  "INSERT INTO packages (realname, dependencies, mirrors, "
                  "serial, hash, family) VALUES " +
                      values);
    EXPECT_TRUE(r.has_value()) << values;
  }
  return path;
}

std::string Row(const std::string& realname, const std::string& deps,
                const std::string& mirrors = "'http://m/x.tar.xz'",
                const std::string& serial = "1",
                const std::string& hash = "'" + kHash + "'",
                const std::string& family = "NULL") {
  return "('" + realname + "', " + deps + ", " + mirrors + ", " + serial +
         ", " + hash + ", " + family + ")";
}

TEST(IndexCheckTest, CleanIndexHasNoProblems) {
  TempRoot root;
  // These rows come close to a problem without being one: two spaces between dependencies, an
  // empty and a NULL list, c-1 reached both directly and through b-1 without a cycle, and one
  // family with serials 1 and 2. The tab in d-1's mirrors passes only with the extra word after
  // the space; two URLs joined by a tab alone are reported in EveryKindOfProblem.
  std::string index = MakeIndex(
      root,
      {Row("a-1", "'b-1  c-1'", "'http://m/a.tar.xz'", "1", "'" + kHash + "'",
           "'a'"),
       Row("a-2", "NULL", "'http://m/a2.tar.xz'", "2", "'" + kHash + "'",
           "'a'"),
       Row("b-1", "'c-1'"), Row("c-1", "''"),
       Row("d-1", "NULL", "'http://m/1/d.tar.xz\thttp://m/2/d.tar.xz x'")});
  Result<std::vector<std::string>> p = CheckIndex(index, std::nullopt);
  ASSERT_TRUE(p.has_value()) << p.error().Message;
  EXPECT_EQ(*p, std::vector<std::string>{});
}

TEST(IndexCheckTest, EveryKindOfProblem) {
  TempRoot root;
  // A cycle is reported once, not once for each member, and its text ends with the name it began
  // with. In the serial case o-1 also has serial 4 but belongs to another family, so it isn't
  // named.
  struct {
    const char* what;
    std::vector<std::string> rows;
    // The full list in order. A row with an unreadable column is reported under its realname and
    // the check goes on: after a-1's bad serial, b-1 is still found twice. The mirrors hold a real
    // tab, while the message shows it as a backslash and a t.
    std::vector<std::string> problems;
  } cases[] = {
      {"missing dependency",
       {Row("a-1", "'b-1 zz-9'"), Row("b-1", "NULL")},
       {"a-1: dependency zz-9 is not in the index"}},
      {"cycle of three and a self-dependency",
       {Row("a-1", "'b-1'"), Row("b-1", "'c-1'"), Row("c-1", "'a-1'"),
        Row("s-1", "'s-1'")},
       {"dependency cycle: a-1 -> b-1 -> c-1 -> a-1",
        "dependency cycle: s-1 -> s-1"}},
      {"same serial in one family",
       {Row("a-1", "NULL", "'http://m/a.tar.xz'", "4", "'" + kHash + "'",
            "'fam'"),
        Row("a-2", "NULL", "'http://m/a.tar.xz'", "4", "'" + kHash + "'",
            "'fam'"),
        Row("o-1", "NULL", "'http://m/o.tar.xz'", "4", "'" + kHash + "'",
            "'other'")},
       {"a-1, a-2: family fam has serial 4 more than once"}},
      {"bad hashes",
       {Row("a-1", "NULL", "'http://m/a'", "1",
            "'" + std::string(64, 'A') + "'"),
        Row("b-1", "NULL", "'http://m/b'", "1", "'abc'"),
        Row("c-1", "NULL", "'http://m/c'", "1", "NULL")},
       {"a-1: hash \"" + std::string(64, 'A') +
            "\" is not 64 lowercase hexadecimal characters",
        "b-1: hash \"abc\" is not 64 lowercase hexadecimal characters",
        "c-1: sql: Scan error on column index 4, name \"hash\": converting "
        "NULL to string is unsupported"}},
      {"mirrors the client can't parse",
       {Row("a-1", "NULL", "'http://m/a\thttp://m/b'"),
        Row("b-1", "NULL", "'   '"), Row("c-1", "NULL", "'http://[::1/x'")},
       {"a-1: mirrors \"http://m/a\\thttp://m/b\" can't be parsed: parse "
        "\"http://m/a\\thttp://m/b\": invalid control character in URL",
        "b-1: mirrors \"   \" can't be parsed: no URL",
        "c-1: mirrors \"http://[::1/x\" can't be parsed: parse "
        "\"http://[::1/x\": Bad IPv6 address"}},
      {"serial the client can't read, realname twice",
       {Row("a-1", "NULL", "'http://m/a'", "-1"), Row("b-1", "NULL"),
        Row("b-1", "NULL")},
       {"a-1: sql: Scan error on column index 3, name \"serial\": "
        "converting \"-1\" to a uint64: invalid syntax",
        "b-1: held by more than one row"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // MakeIndex uses the fixed name index.db, so a directory shared by the cases would make the
    // second CREATE TABLE fail.
    TempRoot one;
    std::string index = MakeIndex(one, c.rows);
    Result<std::vector<std::string>> p = CheckIndex(index, std::nullopt);
    ASSERT_TRUE(p.has_value()) << p.error().Message;
    EXPECT_EQ(*p, c.problems);
  }
}

TEST(IndexCheckTest, PoolArchives) {
  TempRoot root;
  const std::string pool = root.Dir() + "/pool";
  // Its row carries the hash of good.tar.xz. The mismatch is the only thing expected for b-1; that
  // these bytes are no xz stream either is not reported.
  WriteFile(pool + "/bad.tar.xz", "tampered");
  // A real package, since a matching hash alone doesn't satisfy the check. The manifest's name
  // equals the realname of its row.
  testing::WritePackage(pool + "/good.tar.xz",
                        {testing::File("manifest.json", R"({"name":"g-1"})")});
  Sha256 sha;
  sha.Update(testing::ReadFile(pool + "/good.tar.xz"));
  // Holds the SQL quotes as well, 66 characters in all, which is why the expected message below
  // takes substr(1, 64).
  const std::string good = std::string("'").append(sha.HexDigest()) + "'";
  std::string index = MakeIndex(
      root,
      {Row("g-1", "NULL", "'http://m/pool/good.tar.xz http://n/other.tar.xz'",
           "1", good),
       Row("b-1", "NULL", "'http://m/pool/bad.tar.xz'", "1", good),
       Row("m-1", "NULL", "'http://m/pool/missing.tar.xz'", "1", good)});
  Result<std::vector<std::string>> p = CheckIndex(index, pool);
  ASSERT_TRUE(p.has_value()) << p.error().Message;
  Sha256 bad;
  bad.Update("tampered");
  EXPECT_EQ(
      *p,
      (std::vector<std::string>{
          "b-1: archive " + pool + "/bad.tar.xz has SHA-256 " +
              bad.HexDigest() + ", the index says " + good.substr(1, 64),
          "m-1: archive " + pool + "/missing.tar.xz: no such file or directory",
      }));
}

// An archive with the SHA-256 the index says that a client would still fail
// to unpack: the index vouches for it, so check names it.
TEST(IndexCheckTest, PoolArchivesThatDontDecodeWhole) {
  // Scrambled bytes barely compress, so the xz stream stays long and its middle byte lies in
  // compressed data, not in a header or the index at the end.
  std::string noise(300000, '\0');
  for (size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string manifest = R"({"name":"p-1"})";
  const std::string whole = testing::XzCompress(testing::BuildTar(
      {testing::File("manifest.json", manifest), testing::File("n", noise)}));
  std::string flipped = whole;
  // XOR with a nonzero value changes the byte whatever it was.
  flipped[flipped.size() / 2] ^= 0x55;
  // The second entry's header (after the manifest's header and data) with a
  // wrong checksum.
  std::string bad_tar = testing::BuildTar(
      {testing::File("manifest.json", manifest), testing::File("n", "x")},
      testing::TarFormat::kUstar);
  // The 14-byte manifest takes a 512-byte header and one 512-byte data block, so the second header
  // starts at 1024, and its checksum field is at offset 148. This holds while the manifest fits
  // one block and the ustar format puts no extended header in between.
  bad_tar[1024 + 148] ^= 0x01;
  struct {
    const char* what;
    std::string bytes;
    std::string problem;  // after "p-1: archive POOL/p.tar.xz"
  } cases[] = {
      {"whole", whole, ""},
      {"cut short", whole.substr(0, whole.size() - 100),
       ": not a complete xz stream: no stream footer at its end (cut short, "
       "or bytes after the stream)"},
      {"bytes after it", whole + "junk",
       ": not a complete xz stream: no stream footer at its end (cut short, "
       "or bytes after the stream)"},
      {"corrupt block", flipped, ": xz: compressed data is corrupt"},
      {"damaged tar", testing::XzCompress(bad_tar), ": Damaged tar archive"},
      {"no manifest",
       testing::XzCompress(testing::BuildTar({testing::File("a", "b")})),
       ": can't find manifest.json"},
      {"unsafe name",
       testing::XzCompress(testing::BuildTar(
           {testing::File("manifest.json", R"({"name":"../x"})")})),
       ": invalid package name \"../x\""},
  };
  for (const auto& c : cases) {
    TempRoot root;
    const std::string pool = root.Dir() + "/pool";
    WriteFile(pool + "/p.tar.xz", c.bytes);
    Sha256 sha;
    // Taken from the bytes after the damage, so the hash comparison passes and only decoding can
    // raise a problem.
    sha.Update(c.bytes);
    std::string index =
        MakeIndex(root, {Row("p-1", "NULL", "'http://m/pool/p.tar.xz'", "1",
                             "'" + sha.HexDigest() + "'")});
    Result<std::vector<std::string>> p = CheckIndex(index, pool);
    ASSERT_TRUE(p.has_value()) << p.error().Message;
    std::vector<std::string> want;
    // An empty text stands for no problem, as for the undamaged archive, which shows that the
    // setup itself is accepted.
    if (!c.problem.empty()) {
      want.push_back("p-1: archive " + pool + "/p.tar.xz" + c.problem);
    }
    EXPECT_EQ(*p, want) << c.what;
  }
}

TEST(IndexCheckTest, UnreadableIndexes) {
  TempRoot root;
  const std::string missing = root.Dir() + "/none.db";
  Result<std::vector<std::string>> r = CheckIndex(missing, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message,
            "open " + missing + ": no such file or directory");
  const std::string html = root.Dir() + "/html.db";
  WriteFile(html, "<html></html>");
  r = CheckIndex(html, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message, html + ": file is not a database (26)");
  // SQLite takes a file of zero length for a valid empty database, so the failure comes with the
  // first query and not with the file format.
  const std::string empty = root.Dir() + "/empty.db";
  WriteFile(empty, "");
  r = CheckIndex(empty, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message,
            empty + ": SQL logic error: no such table: packages (1)");
}

}  // namespace
}  // namespace vorlets
