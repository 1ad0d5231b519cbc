#include <gtest/gtest.h>
#include <sys/wait.h>

#include <regex>

#include "base/log.h"
#include "base/print.h"
#include "base/write_full.h"
#include "store/sqlite.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

using testing::RunInChild;

const std::regex kStamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

TEST(FatalTest, ExitsOneAtOnceWithoutUnwinding) {
  auto r = RunInChild([] {
    struct Noisy {
      ~Noisy() { (void)WriteFull(2, "destructor ran\n", "/dev/stderr"); }
    } noisy;
    Fatal("line 239sql: no rows in result set");
  });
  ASSERT_TRUE(WIFEXITED(r.Status));
  EXPECT_EQ(WEXITSTATUS(r.Status), 1);
  EXPECT_TRUE(std::regex_search(r.Err, kStamp)) << r.Err;
  EXPECT_EQ(r.Err.substr(20), "line 239sql: no rows in result set\n");
}

// What main does with an abort: the report after unwinding, status 2.
void AbortLikeMain() {
  try {
    struct Noisy {
      ~Noisy() { (void)WriteFull(2, "cleanup ran\n", "/dev/stderr"); }
    } noisy;
    Abort("error doing get request");
  } catch (const AbortError& e) {
    WriteAbortReport(e);
    _exit(2);
  }
}

TEST(AbortTest, LogLineThenCleanupThenPanicReport) {
  auto r = RunInChild(AbortLikeMain);
  ASSERT_TRUE(WIFEXITED(r.Status));
  EXPECT_EQ(WEXITSTATUS(r.Status), 2);
  ASSERT_TRUE(std::regex_search(r.Err, kStamp)) << r.Err;
  std::string rest = r.Err.substr(20);
  std::string head =
      "error doing get request\ncleanup ran\npanic: error doing get "
      "request\n\n";
  ASSERT_EQ(rest.substr(0, head.size()), head) << r.Err;
  EXPECT_GT(rest.size(), head.size()) << "no call stack";
}

TEST(AbortTest, OpenDatabaseHandleIsClosedBeforeTheReport) {
  testing::TempRoot root;
  const std::string path = root.Dir() + "/abort-lock.db";
  bool caught = false;
  try {
    Database db(path);
    ASSERT_TRUE(Exec(db, "CREATE TABLE t (x)"));
    ASSERT_TRUE(Exec(db, "BEGIN EXCLUSIVE"));
    // While the handle is open, nobody else can take the lock.
    Database other(path);
    ASSERT_FALSE(Exec(other, "BEGIN EXCLUSIVE"));
    Abort("boom");
  } catch (const AbortError& e) {
    caught = true;
    // The unwinding closed the handle and with it the lock.
    Database other(path);
    EXPECT_TRUE(Exec(other, "BEGIN EXCLUSIVE"));
    EXPECT_STREQ(e.what(), "boom");
  }
  EXPECT_TRUE(caught);
}

}  // namespace
}  // namespace vorlets
