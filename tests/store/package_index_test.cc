/*
 * Checks the lookup of all builds that share a package name in the index database. The fixture
 * creates the table itself in a temporary root, the tests fill it, and IndexBuildsNamed turns the
 * matching rows into a list or an error. The error kind separates failures reported by SQLite from
 * rows that were fetched but can't be converted.
 */
#include "store/package_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil/temp_root.h"

namespace vorlets {
namespace {

class PackageIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Exec(index_,
                     "CREATE TABLE packages (realname TEXT, name TEXT, "
                     "version TEXT, description TEXT, dependencies TEXT, "
                     "mirrors TEXT, serial INTEGER, hash TEXT, family TEXT)"));
  }
  // The columns not named here stay NULL. All four arguments must be real strings, since a
  // string_view can't be made from a null pointer; a row with a NULL description has to be
  // inserted with SQL of its own.
  void add(const char* realname, const char* name, const char* version,
           const char* description) {
    ASSERT_TRUE(
        Exec(index_,
             "INSERT INTO packages (realname, name, version, "
             "description) VALUES (?, ?, ?, ?)",
             {std::string_view(realname), std::string_view(name),
              std::string_view(version), std::string_view(description)}));
  }

  testing::TempRoot root_;
  // Must come after root_, whose path it is opened with. Members are destroyed in reverse order,
  // so the handle also closes before the root goes away.
  Database index_ = OpenPackageIndex(root_.Where());
};

// Puts realname and version into one string, so a single comparison covers the order, the number
// of rows and both fields.
std::vector<std::string> realnames(const std::vector<Quer1>& builds) {
  std::vector<std::string> out;
  for (const Quer1& b : builds) out.push_back(b.Realname + "/" + b.Version);
  return out;
}

TEST_F(PackageIndexTest, BuildsNamedComeInTheQuerysOrder) {
  add("hello-2", "hello", "2.0", "second");
  add("other-1", "other", "1.0", "not this one");
  add("hello-1", "hello", "1.0", "first");
  Result<std::vector<Quer1>> got = IndexBuildsNamed(index_, "hello");
  ASSERT_TRUE(got) << got.error().Message;
  EXPECT_EQ(realnames(*got),
            (std::vector<std::string>{"hello-2/2.0", "hello-1/1.0"}));
  EXPECT_EQ((*got)[1].Description, "first");
  // The statement is finished: the handle holds no lock.
  Database other = OpenPackageIndex(root_.Where());
  // SQLite grants an exclusive lock only when no other connection is reading, so this fails if
  // index_ still has an unfinished SELECT.
  EXPECT_TRUE(Exec(other, "BEGIN EXCLUSIVE"));
  EXPECT_TRUE(Exec(other, "ROLLBACK"));

  // No match is an empty list and not an error.
  got = IndexBuildsNamed(index_, "none");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
}

// One unreadable row fails the whole call: hello-1 is fine, yet no partial list is returned.
TEST_F(PackageIndexTest, BuildsNamedFailures) {
  add("hello-1", "hello", "1.0", "first");
  ASSERT_TRUE(Exec(index_,
                   "INSERT INTO packages (realname, name, version) VALUES "
                   "('hello-2', 'hello', '2.0')"));
  Result<std::vector<Quer1>> got = IndexBuildsNamed(index_, "hello");
  ASSERT_FALSE(got);
  // A row that can't be read is no failure of SQLite's.
  EXPECT_EQ(got.error().Kind, ErrorKind::kOther);
  // Columns are counted from 0, so description is the third one the query selects.
  EXPECT_EQ(got.error().Message,
            "sql: Scan error on column index 2, name \"description\": "
            "converting NULL to string is unsupported");

  ASSERT_TRUE(Exec(index_, "DROP TABLE packages"));
  got = IndexBuildsNamed(index_, "hello");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Kind, ErrorKind::kSql);
  EXPECT_EQ(got.error().SqliteCode, 1);
  EXPECT_EQ(got.error().Message,
            "SQL logic error: no such table: packages (1)");
}

}  // namespace
}  // namespace vorlets
