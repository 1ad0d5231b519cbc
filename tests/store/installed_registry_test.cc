/*
 * Checks how rows of installed packages are added, looked up, deleted and replaced in a SQLite
 * table keyed by realname. Each test gets a fresh temporary root and changes the registry through
 * the functions under test, then reads the stored values back with plain SQL on a separate handle.
 * What is compared is therefore what reached the database, not what one connection remembers.
 * Failures are compared by their full text, so a change of wording breaks these tests.
 */
#include "store/installed_registry.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

class InstalledRegistryTest : public ::testing::Test {
 protected:
  testing::TempRoot root_;
  // quote() returns the value as an SQL literal, which keeps NULL, '' and text apart: they come
  // back as NULL, '' and 'text' with the quotes included. The column is spliced into the statement
  // because a bound parameter can't stand for a column name. Any failure, not just an absent row,
  // reads as "<no row>".
  std::string Column(const std::string& realname, const char* column) {
    Database db = OpenInstalledRegistry(root_.Where());
    std::string sql = std::string("SELECT quote(") + column +
                      ") FROM packages WHERE realname = ?";
    return QueryText(db, sql, {std::string_view(realname)})
        .value_or("<no row>");
  }
};

// Opening the registry does not create the table, so lookups before the first install fail instead
// of answering "not installed". AddToInstalledDB is what brings the table into being.
TEST_F(InstalledRegistryTest, NothingInstalledYet) {
  Database db = OpenInstalledRegistry(root_.Where());
  EXPECT_EQ(IsInstalled(db, "a-1").error().Message,
            "SQL logic error: no such table: packages (1)");
  EXPECT_EQ(InstalledFamily(db, "a-1").error().Message,
            "SQL logic error: no such table: packages (1)");
}

// Dependencies are joined with one space. No dependencies gives NULL, but a list holding one empty
// name gives '', and an empty name in the middle leaves two spaces.
TEST_F(InstalledRegistryTest, InsertStoresDependencyText) {
  struct {
    const char* realname;
    std::vector<std::string> deps;
    const char* stored;
  } cases[] = {
      {"none-1", {}, "NULL"},
      {"two-1", {"a-1", "b-2"}, "'a-1 b-2'"},
      {"empty-1", {""}, "''"},
      {"gap-1", {"a-1", "", "b-2"}, "'a-1  b-2'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.realname);
    ASSERT_TRUE(
        AddToInstalledDB(root_.Where(), c.realname, "1.0", c.deps, "fam", 7));
    EXPECT_EQ(Column(c.realname, "dependencies"), c.stored);
    EXPECT_EQ(Column(c.realname, "name"), "NULL");
    EXPECT_EQ(Column(c.realname, "serial"), "7");
  }
  // SQLite integers are signed 64-bit, so UINT64_MAX keeps its bits and reads back as -1. An empty
  // version is stored as '' and not as NULL.
  ASSERT_TRUE(AddToInstalledDB(root_.Where(), "big-1", "", {}, "", UINT64_MAX));
  EXPECT_EQ(Column("big-1", "serial"), "-1");
  EXPECT_EQ(Column("big-1", "version"), "''");
}

TEST_F(InstalledRegistryTest, InsertNeverReplaces) {
  ASSERT_TRUE(AddToInstalledDB(root_.Where(), "a-1", "1.0", {}, "a", 1));
  auto r = AddToInstalledDB(root_.Where(), "a-1", "2.0", {}, "a", 2);
  ASSERT_FALSE(r);
  // 1555 is SQLite's extended code for a primary key conflict, though the text says UNIQUE.
  EXPECT_EQ(
      r.error().Message,
      "constraint failed: UNIQUE constraint failed: packages.realname (1555)");
  EXPECT_EQ(Column("a-1", "version"), "'1.0'");
}

TEST_F(InstalledRegistryTest, ExistenceDeleteFamily) {
  ASSERT_TRUE(AddToInstalledDB(root_.Where(), "a-1", "1.0", {}, "a", 1));
  Database db = OpenInstalledRegistry(root_.Where());
  EXPECT_TRUE(IsInstalled(db, "a-1").value());
  EXPECT_FALSE(IsInstalled(db, "b-1").value());
  EXPECT_EQ(InstalledFamily(db, "a-1").value(), "a");
  EXPECT_EQ(InstalledFamily(db, "b-1").error().Message,
            "sql: no rows in result set");
  // Deleting a package that isn't there is a success, so the result doesn't tell whether a row was
  // removed.
  EXPECT_TRUE(DeleteInstalled(db, "b-1"));
  EXPECT_TRUE(DeleteInstalled(db, "a-1"));
  EXPECT_FALSE(IsInstalled(db, "a-1").value());
}

TEST_F(InstalledRegistryTest, ReplaceSwapsRowsOrKeepsTheOldOne) {
  ASSERT_TRUE(AddToInstalledDB(root_.Where(), "a-1", "1.0", {}, "a", 1));
  ASSERT_TRUE(AddToInstalledDB(root_.Where(), "b-1", "1.0", {}, "b", 1));
  Database db = OpenInstalledRegistry(root_.Where());
  ASSERT_TRUE(IsInstalled(db, "a-1").value());  // the same handle is reused
  ASSERT_TRUE(ReplaceInstalled(db, "a-1", {"a-2", "2.0", {"b-1"}, "a", 2}));
  EXPECT_EQ(Column("a-1", "version"), "<no row>");
  EXPECT_EQ(Column("a-2", "dependencies"), "'b-1'");

  // The new realname is taken already: the insert fails, the old row stays.
  auto r = ReplaceInstalled(db, "a-2", {"b-1", "3.0", {}, "a", 3});
  ASSERT_FALSE(r);
  // Both rows matter: the old one must survive the failed swap, and the one that owns the name
  // must not be overwritten.
  EXPECT_EQ(Column("a-2", "version"), "'2.0'");
  EXPECT_EQ(Column("b-1", "version"), "'1.0'");
  // The handle is usable afterwards: no transaction left open.
  EXPECT_TRUE(AddToInstalledDB(db, "c-1", "1.0", {}, "c", 1));
  // Column reads through its own handle, so the row shows up only if it was committed. An insert
  // caught in a leftover transaction would give "<no row>".
  EXPECT_EQ(Column("c-1", "version"), "'1.0'");
}

}  // namespace
}  // namespace vorlets
