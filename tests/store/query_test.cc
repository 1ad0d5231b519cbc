/*
 * Checks the queries that bring together two SQLite databases, the package index and the registry
 * of installed packages. The central test takes the newest build of each installed family twice,
 * with one statement and with a query per row, turns both answers into strings and expects the
 * same list in the same order under several index schemas. The remaining tests cover an index
 * without a needed column, an absent registry, and the index rows that match installed realnames.
 * Tables are written in an inner block, so the writing handles are gone before the queries under
 * test run.
 */
#include "store/query.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "testutil/temp_root.h"

namespace vorlets {
namespace {

// Integers are printed in decimal, so a serial stored as 7 and one stored as '7' look the same. A
// value that is neither text nor integer reads "NULL", which stays distinct from "absent" for a
// column the row doesn't have.
std::string text(const TableRow& row, const std::string& column) {
  for (const Field& f : row) {
    if (f.Column != column) continue;
    if (const auto* s = std::get_if<std::string>(&f.Value)) return *s;
    if (const auto* i = std::get_if<int64_t>(&f.Value)) {
      return std::to_string(*i);
    }
    return "NULL";
  }
  return "absent";
}

// "installed>newest" for each registry row whose family has a build, as
// NewestOfFamily picks them row by row: what the one statement must give.
std::vector<std::string> rowByRow(const Paths& paths) {
  Database index(paths.IndexPath(), OpenMode::kReadOnly);
  Database registry(paths.InstalledPath(), OpenMode::kReadOnly);
  Result<std::vector<TableRow>> installed = InstalledRows(registry);
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
  // After a failure value_or supplies an empty list, so the loop has nothing to read.
  EXPECT_TRUE(installed) << installed.error().Message;
  std::vector<std::string> out;
  for (const TableRow& row : installed.value_or(std::vector<TableRow>())) {
    std::string family;
    bool is_text = false;
    for (const Field& f : row) {
      if (f.Column != "family") continue;
      if (const auto* s = std::get_if<std::string>(&f.Value)) {
        family = *s;
        is_text = true;
      }
    }
    // A NULL family, as in n-0, names no family to look up. Without this check it would be
    // searched for as an empty name.
    if (!is_text) continue;
    Result<std::optional<TableRow>> newest = NewestOfFamily(index, family);
    EXPECT_TRUE(newest) << newest.error().Message;
    // A family without any build in the index, such as z, is no error: the lookup succeeds but
    // holds no row. Both levels are checked before the double dereference below.
    if (!newest || !*newest) continue;
    // The version and serial are included so that a right realname with columns from another row
    // would show. The b family gives "b-1>b-1/1/1".
    out.push_back(text(row, "realname") + ">" + text(**newest, "realname") +
                  "/" + text(**newest, "version") + "/" +
                  text(**newest, "serial"));
  }
  return out;
}

// Writes the same format as rowByRow and keeps the order of the answer, so that the two lists can
// be compared directly.
std::vector<std::string> atOnce(const Paths& paths) {
  Result<std::vector<NewestBuild>> builds = NewestOfInstalledFamilies(paths);
  EXPECT_TRUE(builds) << builds.error().Message;
  std::vector<std::string> out;
  for (const NewestBuild& b : builds.value_or(std::vector<NewestBuild>())) {
    out.push_back(text(b.Installed, "realname") + ">" +
                  text(b.Newest, "realname") + "/" + text(b.Newest, "version") +
                  "/" + text(b.Newest, "serial"));
  }
  return out;
}

// Each index schema the program meets: the test suites' (realname unique
// only), the publisher's (an index on family and serial), none at all.
struct Schema {
  const char* Name;
  // Run in order on an empty index before any row is inserted, so a table must come before its
  // indexes.
  std::vector<const char*> Sql;
};

class NewestOfInstalledFamiliesTest : public ::testing::TestWithParam<Schema> {
};

// The answer must not depend on which columns are typed or indexed, since an index can change the
// order in which SQLite visits rows and so the pick among equal serials.
TEST_P(NewestOfInstalledFamiliesTest, PicksWhatTheQueryPerRowPicks) {
  testing::TempRoot root;
  const Paths& paths = root.Where();
  {
    Database index(paths.IndexPath());
    // Column types matter to the rows below: an INTEGER serial turns '7' into the number 7, while
    // an untyped one keeps it as text, which SQLite sorts after integers. The family c covers
    // that.
    for (const char* sql : GetParam().Sql) ASSERT_TRUE(Exec(index, sql));
    // Ties of serials (the pick among equal serials must be the same),
    // serials stored as text, a family without a newer build, families
    // the registry holds as NULL or as a number.
    ASSERT_TRUE(Exec(index,
                     "INSERT INTO packages (realname, version, serial, "
                     "family) VALUES ('a-1', '1', 1, 'a'), ('a-3', '3x', 3, "
                     "'a'), ('a-3b', '3b', 3, 'a'), ('a-2', '2', 2, 'a'), "
                     "('b-1', '1', 1, 'b'), ('c-7', '7', '7', 'c'), ('c-5', "
                     "'5', 5, 'c'), ('n-1', '1', 9, NULL), ('12-1', '1', 4, "
                     "'12'), ('t-2', 't2', 2, 't'), ('t-2b', 't2b', 2, 't'), "
                     "('t-2c', 't2c', 2, 't')"));
    Database registry(paths.InstalledPath());
    ASSERT_TRUE(Exec(registry,
                     "CREATE TABLE packages (realname TEXT NOT NULL UNIQUE "
                     "PRIMARY KEY, version TEXT NOT NULL, dependencies TEXT, "
                     "name TEXT, family TEXT, serial INTEGER)"));
    // Of these seven rows, z-1 has no build and n-0 has a NULL family, which leaves five. They
    // aren't sorted by realname, so a statement that reorders them is noticed.
    ASSERT_TRUE(Exec(registry,
                     "INSERT INTO packages (realname, version, family, "
                     "serial) VALUES ('t-1', '1', 't', 1), ('a-1', '1', 'a', "
                     "1), ('z-1', '1', 'z', 1), ('b-1', '1', 'b', 1), ('n-0', "
                     "'0', NULL, 0), ('c-1', '1', 'c', 1), ('12-0', '0', 12, "
                     "0)"));
  }
  const std::vector<std::string> expected = rowByRow(paths);
  // Order is compared as well as content. The count below keeps two empty lists from passing as
  // equal.
  EXPECT_EQ(atOnce(paths), expected);
  // t, a, b, c and 12 (the registry keeps the number 12 as the text).
  EXPECT_EQ(expected.size(), 5U);
}

// The last argument names each run after its schema, so a failure reads ".../Bare" instead of a
// number. GoogleTest needs these names to be unique and free of punctuation and spaces.
INSTANTIATE_TEST_SUITE_P(
    Schemas, NewestOfInstalledFamiliesTest,
    ::testing::Values(
        Schema{"Tests",
               {"CREATE TABLE packages (realname TEXT NOT NULL UNIQUE "
                "PRIMARY KEY, name TEXT, version TEXT, description TEXT, "
                "dependencies TEXT, mirrors TEXT, serial INTEGER, hash TEXT, "
                "family TEXT)"}},
        Schema{"Publisher",
               {"CREATE TABLE packages (realname TEXT NOT NULL UNIQUE, name "
                "TEXT, version TEXT, description TEXT, dependencies TEXT, "
                "mirrors TEXT, serial INTEGER, hash TEXT, family TEXT)",
                "CREATE INDEX packages_family ON packages (family, serial)"}},
        Schema{"Bare",
               {"CREATE TABLE packages (realname, name, version, "
                "description, dependencies, mirrors, serial, hash, "
                "family)"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(NewestOfInstalledFamilies, FailsWhereTheIndexLacksAColumn) {
  testing::TempRoot root;
  const Paths& paths = root.Where();
  {
    Database index(paths.IndexPath());
    // Both tables stay empty, so the failure comes from the missing version column and not from
    // any row.
    ASSERT_TRUE(Exec(index,
                     "CREATE TABLE packages (realname TEXT, serial INTEGER, "
                     "family TEXT)"));
    Database registry(paths.InstalledPath());
    ASSERT_TRUE(Exec(registry,
                     "CREATE TABLE packages (realname TEXT, version TEXT, "
                     "family TEXT, serial INTEGER)"));
  }
  // The caller then asks row by row, where a missing version reads empty.
  EXPECT_FALSE(NewestOfInstalledFamilies(paths));
}

// Neither database is written here, and the answer must be an empty success, not an error.
TEST(NewestOfInstalledFamilies, NoRegistryGivesNone) {
  testing::TempRoot root;
  Result<std::vector<NewestBuild>> builds =
      NewestOfInstalledFamilies(root.Where());
  ASSERT_TRUE(builds) << builds.error().Message;
  EXPECT_TRUE(builds->empty());
}

TEST(IndexRowsOfInstalled, TheRowsOfTheInstalledRealnames) {
  testing::TempRoot root;
  const Paths& paths = root.Where();
  {
    Database index(paths.IndexPath());
    ASSERT_TRUE(Exec(index,
                     "CREATE TABLE packages (realname TEXT, version TEXT, "
                     "serial INTEGER)"));
    // b-1 is there twice, which this schema allows, and both rows must come back. x-1 isn't
    // installed and gone-1 isn't in the index, so neither appears.
    ASSERT_TRUE(Exec(index,
                     "INSERT INTO packages VALUES ('b-1', 'first', 1), ('a-1', "
                     "'1', 1), ('b-1', 'second', 2), ('x-1', '1', 1)"));
    Database registry(paths.InstalledPath());
    ASSERT_TRUE(
        Exec(registry, "CREATE TABLE packages (realname TEXT, version TEXT)"));
    ASSERT_TRUE(Exec(registry,
                     "INSERT INTO packages VALUES ('a-1', '1'), ('b-1', '1'), "
                     "('gone-1', '1')"));
  }
  // One handle serves all the calls below, so a registry left attached by IndexRowsOfInstalled
  // would be visible to the last statement.
  Database index(paths.IndexPath(), OpenMode::kReadOnly);
  Result<std::vector<TableRow>> rows = IndexRowsOfInstalled(index, paths);
  ASSERT_TRUE(rows) << rows.error().Message;
  std::vector<std::string> got;
  for (const TableRow& row : *rows) {
    got.push_back(text(row, "realname") + "/" + text(row, "version"));
  }
  // The first b-1 is the row IndexRow gives.
  Result<std::optional<TableRow>> one = IndexRow(index, "b-1");
  ASSERT_TRUE(one && *one);
  EXPECT_EQ(text(**one, "version"), "first");
  // The rows follow the order of the index, not that of the registry, which has a-1 first.
  EXPECT_EQ(got,
            (std::vector<std::string>{"b-1/first", "a-1/1", "b-1/second"}));
  // The registry is detached again: the handle sees the index alone.
  EXPECT_FALSE(Exec(index, "SELECT 1 FROM reg.packages"));
}

}  // namespace
}  // namespace vorlets
