/*
 * Builds small SQLite files that stand for a current and a downloaded package index, then checks
 * which downloads may replace the current one. Each Stamp says how to build one file, and
 * MakeIndex turns it into a database under a fresh temporary directory. CheckIndexFreshness gets
 * the two paths and a clock value as plain arguments, so no case depends on the real time.
 * Refusals are compared with their full message, so rewording an error means editing the tables
 * here too.
 */
#include "pkg/index_freshness.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/utc_time.h"
#include "store/index_freshness.h"
#include "store/sqlite.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

// The dates in the expected messages are worked out from this value: kT + 3600 prints as 19:00:00Z
// and kT - 60 as 17:59:00Z. Some SQL below also repeats the number as a literal, so change them
// together.
constexpr int64_t kT = 1797789600;  // 2026-12-20T18:00:00Z

// Recipe for one index file. With table false, MakeIndex writes no repository table and ignores
// generated and valid_until.
struct Stamp {
  bool table = true;
  int64_t generated = kT;
  std::optional<int64_t> valid_until;
  // Changes the bytes of the file without touching its stamp, which is how two indexes of the same
  // generation are made to differ.
  const char* description = "d";
};

Stamp At(int64_t generated, std::optional<int64_t> valid_until = {},
         const char* description = "d") {
  return Stamp{true, generated, valid_until, description};
}
Stamp NoTable(const char* description = "d") {
  return Stamp{false, 0, std::nullopt, description};
}

// Returns void because the ASSERT macros need it; a failure inside ends this helper, not the
// calling test. The path must not hold a packages table yet, or CREATE TABLE fails.
void MakeIndex(const std::string& path, const Stamp& s) {
  Database db(path);
  ASSERT_TRUE(
      Exec(db, "CREATE TABLE packages (realname TEXT, description TEXT)"));
  ASSERT_TRUE(Exec(db, "INSERT INTO packages VALUES ('a-1', ?)",
                   {std::string_view(s.description)}));
  if (s.table) {
    ASSERT_TRUE(WriteIndexFreshness(db, {s.generated, s.valid_until}));
  }
}

TEST(UtcIso8601Test, Formats) {
  EXPECT_EQ(UtcIso8601(kT), "2026-12-20T18:00:00Z");
  EXPECT_EQ(UtcIso8601(0), "1970-01-01T00:00:00Z");
}

// Writing twice must replace the stamp, not add to it: a second row would make the table
// unreadable, as the two-row case further down shows.
TEST(IndexFreshnessTest, TableRoundTrips) {
  testing::TempRoot root;
  const std::string path = root.Dir() + "/i.db";
  MakeIndex(path, At(kT, kT + 60));
  Database db(path);
  Result<std::optional<IndexFreshness>> got = ReadIndexFreshness(db);
  // Two conditions: the read succeeded, and it found a stamp. Both must hold before the double
  // dereferences below.
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->Generated, kT);
  EXPECT_EQ((*got)->ValidUntil, kT + 60);
  // Leaves out the expiry on purpose, to show that the kT + 60 of the first write is cleared as
  // well.
  ASSERT_TRUE(WriteIndexFreshness(db, {kT + 1, std::nullopt}));
  got = ReadIndexFreshness(db);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->Generated, kT + 1);
  EXPECT_EQ((*got)->ValidUntil, std::nullopt);
  EXPECT_EQ(*QueryText(db, "SELECT count(*) FROM repository", {}), "1");
}

// The edges matter here. An index is still good in the very second of its valid_until (kT + 10
// passes at kT + 10, fails at kT + 11), and an equal generation passes only if the bytes are equal
// too.
TEST(IndexFreshnessTest, Cases) {
  const std::string p = "index freshness: ";
  struct {
    const char* what;
    std::optional<Stamp> current;  // none: no index yet
    Stamp downloaded;
    int64_t now;
    std::string failure;  // empty: accepted
  } cases[] = {
      {"first sync", std::nullopt, At(kT), kT, ""},
      {"first sync, no table", std::nullopt, NoTable(), kT,
       p + "the downloaded index records no generation (no repository "
           "table)"},
      {"first with the table", NoTable(), At(kT), kT, ""},
      {"neither has the table", NoTable(), NoTable("x"), kT,
       p + "the downloaded index records no generation (no repository "
           "table)"},
      {"newer", At(kT), At(kT + 1), kT, ""},
      {"same bytes", At(kT), At(kT), kT, ""},
      {"not yet expired", At(kT), At(kT + 1, kT + 10), kT + 10, ""},
      {"rollback", At(kT + 3600), At(kT), kT,
       p + "the downloaded index was generated at 2026-12-20T18:00:00Z, "
           "before the current one (generated at 2026-12-20T19:00:00Z): a "
           "rollback"},
      {"equal, other bytes", At(kT), At(kT, {}, "other"), kT,
       p + "the downloaded index has the generation of the current one "
           "(2026-12-20T18:00:00Z) but other bytes"},
      {"expired", At(kT), At(kT + 1, kT + 10), kT + 11,
       p + "the downloaded index expired at 2026-12-20T18:00:10Z"},
      {"expired, first sync", std::nullopt, At(kT, kT), kT + 1,
       p + "the downloaded index expired at 2026-12-20T18:00:00Z"},
      {"table missing", At(kT), NoTable("x"), kT,
       p + "the downloaded index records no generation (no repository "
           "table), the current one was generated at 2026-12-20T18:00:00Z"},
  };
  for (const auto& c : cases) {
    // A new directory for each case, since an index left by the previous one would turn a first
    // sync into a replacement.
    testing::TempRoot root;
    const std::string current = root.Dir() + "/index.db";
    const std::string downloaded = root.Dir() + "/new.db";
    // A first sync is expressed by leaving this path without a file.
    if (c.current) MakeIndex(current, *c.current);
    MakeIndex(downloaded, c.downloaded);
    const std::string before =
        c.current ? testing::ReadFile(current) : std::string();
    Result<void> r = CheckIndexFreshness(current, downloaded, c.now);
    if (c.failure.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error().Message;
    } else {
      // EXPECT lets the remaining cases run after a failure, so the error is read only behind the
      // check that follows.
      EXPECT_FALSE(r) << c.what;
      if (!r) {
        EXPECT_EQ(r.error().Message, c.failure) << c.what;
      }
    }
    if (c.current) {
      // Accepted or refused, the check only compares: the current index must stay the same byte
      // for byte.
      EXPECT_EQ(testing::ReadFile(current), before) << c.what;
    }
  }
}

// A table that says nothing readable of when the index was made is refused
// whatever the current index is: taken on a first sync, it would have let
// every later index in, rollbacks included, and a `valid_until` that is no
// integer would never have expired.
TEST(IndexFreshnessTest, UnreadableTablesAreRefused) {
  const std::string unreadable =
      "the repository table holds no readable generation";
  struct {
    const char* what;
    const char* sql;  // makes the downloaded index's table
    std::string reason;
  } cases[] = {
      {"two rows",
       "CREATE TABLE repository (generated INTEGER NOT NULL, valid_until "
       "INTEGER); INSERT INTO repository VALUES (1797789600, NULL), "
       "(1797789601, NULL)",
       unreadable},
      {"valid_until as text",
       "CREATE TABLE repository (generated INTEGER NOT NULL, valid_until); "
       "INSERT INTO repository VALUES (1797789600, 'never')",
       unreadable},
      {"valid_until as real",
       "CREATE TABLE repository (generated INTEGER NOT NULL, valid_until); "
       "INSERT INTO repository VALUES (1797789600, 1797789600.5)",
       unreadable},
      {"generated as text",
       "CREATE TABLE repository (generated, valid_until INTEGER); "
       "INSERT INTO repository VALUES ('soon', NULL)",
       unreadable},
      {"no valid_until column",
       "CREATE TABLE repository (generated INTEGER NOT NULL); "
       "INSERT INTO repository VALUES (1797789600)",
       "the repository table can't be read: SQL logic error: no such "
       "column: valid_until (1)"},
      {"empty",
       "CREATE TABLE repository (generated INTEGER NOT NULL, valid_until "
       "INTEGER)",
       unreadable},
  };
  // Every table is tried without a current index and with one a minute older. By date the download
  // would count as newer, so only the unreadable table can cause the refusal.
  for (bool first_sync : {true, false}) {
    for (const auto& c : cases) {
      testing::TempRoot root;
      const std::string current = root.Dir() + "/index.db";
      const std::string downloaded = root.Dir() + "/new.db";
      if (!first_sync) MakeIndex(current, At(kT - 60));
      // Starts without a repository table because each case's SQL creates its own, in its own
      // shape.
      MakeIndex(downloaded, NoTable());
      {
        // The inner block ends this connection before the check opens the same file by path.
        Database db(downloaded);
        ASSERT_TRUE(Exec(db, c.sql)) << c.what;
      }
      Result<void> r = CheckIndexFreshness(current, downloaded, kT);
      ASSERT_FALSE(r) << c.what;
      std::string want =
          "index freshness: the downloaded index records no generation (" +
          c.reason + ")";
      // With a current index the message also gives its date, here kT - 60.
      if (!first_sync) {
        want += ", the current one was generated at 2026-12-20T17:59:00Z";
      }
      EXPECT_EQ(r.error().Message, want) << c.what;
    }
  }
}

// An index generated ahead of the clock would freeze every later one out as
// a rollback: a day's skew is allowed, more is refused. A current index that
// is already ahead says how to get out.
TEST(IndexFreshnessTest, GeneratedInTheFuture) {
  // The expected dates need this to be 86400 seconds: kT + day + 1 prints as 2026-12-21T18:00:01Z.
  // Exactly one day ahead is still accepted.
  const int64_t day = kGeneratedClockSkew;
  const std::string p = "index freshness: ";
  struct {
    const char* what;
    std::optional<Stamp> current;
    Stamp downloaded;
    std::string failure;  // empty: accepted
  } cases[] = {
      {"a day ahead", std::nullopt, At(kT + day), ""},
      {"a day and a second ahead, first sync", std::nullopt, At(kT + day + 1),
       p + "the downloaded index was generated at 2026-12-21T18:00:01Z, "
           "more than a day ahead of this machine's clock"},
      {"year 2100", At(kT), At(4102444800),
       p + "the downloaded index was generated at 2100-01-01T00:00:00Z, "
           "more than a day ahead of this machine's clock"},
      {"after a frozen index", At(4102444800), At(kT), "FROZEN"},
  };
  for (const auto& c : cases) {
    testing::TempRoot root;
    const std::string current = root.Dir() + "/index.db";
    const std::string downloaded = root.Dir() + "/new.db";
    if (c.current) MakeIndex(current, *c.current);
    MakeIndex(downloaded, c.downloaded);
    Result<void> r = CheckIndexFreshness(current, downloaded, kT);
    std::string want = c.failure;
    // The real message contains the path of the current index, which is known only once this
    // round's directory exists, so the table holds a marker that is swapped here.
    if (want == "FROZEN") {
      want = p +
             "the downloaded index was generated at 2026-12-20T18:00:00Z, "
             "before the current one (generated at 2100-01-01T00:00:00Z): a "
             "rollback; the current index claims a time more than a day "
             "ahead of this machine's clock: if the clock is right, remove " +
             current + " and sync again";
    }
    if (want.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error().Message;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().Message, want) << c.what;
    }
  }
}

}  // namespace
}  // namespace vorlets
