/*
 * Pins down how the SQLite wrapper opens files, reports failures, converts values and reuses
 * statements. A Database is only a path and a mode until its first statement, so errors in opening
 * surface from Exec or a query and not from the constructor. Results carry either a value or an
 * error whose exact text and code are compared here. Every test gets its own temporary root, and
 * where two connections matter, both are opened on the same path within the test.
 */
#include "store/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "store/package_index.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  // Must be declared before path_, whose initializer reads it; members are initialized in order of
  // declaration.
  testing::TempRoot root_;
  const std::string path_ = root_.Where().StateDir + "/t.db";
};

TEST_F(SqliteTest, HandleTouchesNoFileUntilFirstStatement) {
  Database db(path_);
  struct stat st {};
  EXPECT_NE(stat(path_.c_str(), &st), 0);
  // Opening creates the file, but a SELECT without a table writes no page, hence the size of 0
  // below.
  ASSERT_TRUE(Exec(db, "SELECT 1"));
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(SqliteTest, ReadOnlyOpenNeverCreatesOrWrites) {
  {
    Database db(path_, OpenMode::kReadOnly);
    // The constructor can't report the missing file, so the first statement does. Read-only mode
    // must not create it either, which the stat below confirms.
    auto r = Exec(db, "SELECT 1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().SqliteCode, 14);
    EXPECT_EQ(r.error().Message, "unable to open database file (14)");
    struct stat st {};
    EXPECT_NE(stat(path_.c_str(), &st), 0);
  }
  {
    // The writer lives in its own block, so its connection is gone before the read-only one opens
    // the file.
    Database rw(path_);
    ASSERT_TRUE(Exec(rw, "CREATE TABLE t (x TEXT)"));
    ASSERT_TRUE(Exec(rw, "INSERT INTO t VALUES ('a')"));
  }
  Database db(path_, OpenMode::kReadOnly);
  EXPECT_EQ(QueryText(db, "SELECT x FROM t", {}).value_or("?"), "a");
  auto r = Exec(db, "INSERT INTO t VALUES ('b')");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message, "attempt to write a readonly database (8)");
}

// A failure text is the general message of the code, then the detail if it says more, then the
// code in parentheses. "database is locked" is already the general message, so it isn't repeated,
// and only the busy code adds its symbolic name here.
TEST_F(SqliteTest, FailureTexts) {
  {
    Database db(root_.Dir() + "/missing-dir/x.db");
    auto r = Exec(db, "SELECT 1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().SqliteCode, 14);
    EXPECT_EQ(r.error().Message, "unable to open database file (14)");
  }
  {
    Database db(path_);
    auto r = QueryText(db, "SELECT realname FROM packages", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message,
              "SQL logic error: no such table: packages (1)");
  }
  {
    // Replaces the database with a page such as a web server sends for a missing file. The content
    // is looked at only when a statement runs, and the error has a kind of its own, so callers
    // needn't compare texts.
    testing::WriteFile(path_, "<html><body>404 Not Found</body></html>\n");
    Database db(path_);
    auto r = IndexBuildsNamed(db, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Kind, ErrorKind::kNotADatabase);
    EXPECT_EQ(r.error().SqliteCode, 26);
    EXPECT_EQ(r.error().Message, "file is not a database (26)");
  }
  EXPECT_EQ(SqliteFailureText(5, "database is locked"),
            "database is locked (5) (SQLITE_BUSY)");
  // 2067 is an extended code, 19 + 8 * 256. The general message belongs to the primary code 19,
  // while the number printed is the full one.
  EXPECT_EQ(
      SqliteFailureText(2067, "UNIQUE constraint failed: packages.realname"),
      "constraint failed: UNIQUE constraint failed: packages.realname (2067)");
}

TEST_F(SqliteTest, LockedDatabaseFailsAtOnce) {
  Database a(path_);
  ASSERT_TRUE(Exec(a, "CREATE TABLE t (x)"));
  // Nothing commits this transaction, so the lock is held while the second connection tries to
  // write.
  ASSERT_TRUE(Exec(a, "BEGIN EXCLUSIVE"));
  Database b(path_);
  auto r = Exec(b, "INSERT INTO t VALUES (1)");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message, "database is locked (5) (SQLITE_BUSY)");
}

TEST_F(SqliteTest, ReadingRules) {
  Database db(path_);
  // The columns serial and e have no type, so SQLite stores each value as given: 12 stays an
  // integer and '12' stays text. 2^64 - 1 doesn't fit a signed 64-bit integer, so it has to be
  // stored as text.
  ASSERT_TRUE(Exec(
      db,
      "CREATE TABLE packages (realname TEXT, serial, dependencies TEXT, e)"));
  ASSERT_TRUE(Exec(db,
                   "INSERT INTO packages VALUES ('int', 12, NULL, 1), ('text', "
                   "'12', '', 0), "
                   "('neg', -1, ' ', 2), ('frac', 2.5, 'a b', NULL), ('null', "
                   "NULL, NULL, 1), "
                   "('max', '18446744073709551615', NULL, 1), ('over', "
                   "'18446744073709551616', NULL, 1)"));
  auto serial = [&](const char* r) {
    return QueryUint64(db, "SELECT serial FROM packages WHERE realname = ?",
                       {std::string_view(r)});
  };
  EXPECT_EQ(serial("int").value(), 12u);
  EXPECT_EQ(serial("text").value(), 12u);
  // The largest uint64 is still read, while "over" is one more and must fail instead of wrapping
  // to 0.
  EXPECT_EQ(serial("max").value(), UINT64_MAX);
  EXPECT_EQ(serial("neg").error().Message,
            "sql: Scan error on column index 0, name \"serial\": converting "
            "\"-1\" to a uint64: invalid syntax");
  EXPECT_FALSE(serial("frac"));
  EXPECT_FALSE(serial("over"));
  EXPECT_EQ(serial("null").error().Message,
            "sql: Scan error on column index 0, name \"serial\": converting "
            "NULL to uint64 is unsupported");
  EXPECT_EQ(serial("nobody").error().Message, "sql: no rows in result set");

  // The query selects two columns, and the first one is the answer.
  auto text = QueryText(
      db, "SELECT realname, dependencies FROM packages WHERE realname = 'int'",
      {});
  EXPECT_EQ(text.value(), "int");
  auto null_text = QueryText(
      db, "SELECT dependencies FROM packages WHERE realname = 'int'", {});
  EXPECT_EQ(null_text.error().Message,
            "sql: Scan error on column index 0, name \"dependencies\": "
            "converting NULL to string is unsupported");
  // NULL is a value here, an empty optional inside a success, where QueryText fails on the same
  // row.
  auto deps = QueryTextOrNull(
      db, "SELECT dependencies FROM packages WHERE realname = ?",
      {std::string_view("int")});
  EXPECT_EQ(deps.value(), std::nullopt);
  deps = QueryTextOrNull(db,
                         "SELECT dependencies FROM packages WHERE realname = ?",
                         {std::string_view("frac")});
  EXPECT_EQ(deps.value(), "a b");
  EXPECT_EQ(
      QueryText(db, "SELECT serial FROM packages WHERE realname = 'int'", {})
          .value(),
      "12");

  // Only 1 and 0 are exercised as valid; 2 and NULL must fail and not pass for true or false.
  EXPECT_EQ(QueryBool(db, "SELECT e FROM packages WHERE realname = 'int'", {})
                .value(),
            true);
  EXPECT_EQ(QueryBool(db, "SELECT e FROM packages WHERE realname = 'text'", {})
                .value(),
            false);
  EXPECT_FALSE(
      QueryBool(db, "SELECT e FROM packages WHERE realname = 'neg'", {}));
  EXPECT_FALSE(
      QueryBool(db, "SELECT e FROM packages WHERE realname = 'frac'", {}));
}

TEST_F(SqliteTest, ParametersAreBoundNotSpliced) {
  Database db(path_);
  ASSERT_TRUE(
      Exec(db, "CREATE TABLE packages (realname TEXT, serial INTEGER)"));
  // Spliced into a quoted comparison, this realname would make the condition true for every row.
  // Bound, it is merely a string with quotes in it, so "x" finds nothing and the whole string
  // finds its row.
  ASSERT_TRUE(Exec(db, "INSERT INTO packages VALUES (?, ?)",
                   {std::string_view("x' OR '1'='1"), uint64_t{UINT64_MAX}}));
  EXPECT_EQ(QueryText(db, "SELECT serial FROM packages WHERE realname = ?",
                      {std::string_view("x' OR '1'='1")})
                .value(),
            "-1");  // the same 64 bits, stored signed
  EXPECT_FALSE(IndexHasRealname(db, "x").value());
  EXPECT_TRUE(IndexHasRealname(db, "x' OR '1'='1").value());
}

// A statement that has run is kept for its text: the connection prepares
// each text once, however often it is asked, and a kept statement holds no
// lock, so another connection can still write.
TEST_F(SqliteTest, StatementsAreKeptForReuseWithoutLocks) {
  Database db(path_);
  ASSERT_TRUE(Exec(db, "CREATE TABLE t (x TEXT)"));
  ASSERT_TRUE(Exec(db, "INSERT INTO t VALUES ('a')"));
  // Walks SQLite's own list of prepared statements on the connection; a null statement starts the
  // walk. The handle is open by now because the statements above have run.
  auto statements = [&] {
    int n = 0;
    sqlite3* h = *db.Handle();
    for (sqlite3_stmt* s = sqlite3_next_stmt(h, nullptr); s != nullptr;
         s = sqlite3_next_stmt(h, s)) {
      ++n;
    }
    return n;
  };
  // The CREATE and INSERT may themselves be kept, so the checks compare with this count and not
  // with a fixed number.
  const int before = statements();
  for (int k = 0; k < 3; ++k) {
    Result<std::string> x =
        QueryText(db, "SELECT x FROM t WHERE x = ?", {std::string_view("a")});
    ASSERT_TRUE(x) << x.error().Message;
    EXPECT_EQ(*x, "a");
  }
  EXPECT_EQ(statements(), before + 1);
  // Bound anew each time: another value finds nothing.
  EXPECT_FALSE(
      QueryText(db, "SELECT x FROM t WHERE x = ?", {std::string_view("b")}));
  EXPECT_EQ(statements(), before + 1);

  Database other(path_);
  // An exclusive transaction can't start while another connection holds a read lock, so this fails
  // if the kept SELECT wasn't reset after its run.
  ASSERT_TRUE(Exec(other, "BEGIN EXCLUSIVE"));
  ASSERT_TRUE(Exec(other, "INSERT INTO t VALUES ('b')"));
  ASSERT_TRUE(Exec(other, "COMMIT"));
  // The same text found nothing for 'b' before. The kept statement must run afresh and see the row
  // the other connection has committed.
  Result<std::string> b =
      QueryText(db, "SELECT x FROM t WHERE x = ?", {std::string_view("b")});
  ASSERT_TRUE(b) << b.error().Message;
  EXPECT_EQ(*b, "b");
}

}  // namespace
}  // namespace vorlets
