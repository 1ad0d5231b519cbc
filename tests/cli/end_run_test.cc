// How a failure returned from the engine ends the run: EndRun writes the log
// line (and the panic report) and exits; the operations on the way up have
// closed what they held before.
#include "cli/end_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <regex>
#include <string>

#include "base/write_full.h"
#include "store/sqlite.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

using testing::RunInChild;

const std::regex kStamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

struct Noisy {
  const char* Text;
  ~Noisy() { (void)WriteFull(2, Text, "/dev/stderr"); }
};

TEST(EndRunTest, FatalExitIsOneLogLineAndStatusOneAtOnce) {
  auto r = RunInChild([] {
    Noisy noisy{"destructor ran\n"};
    EndRun(FailExit("line 239sql: no rows in result set").error());
  });
  ASSERT_TRUE(WIFEXITED(r.Status));
  EXPECT_EQ(WEXITSTATUS(r.Status), 1);
  EXPECT_TRUE(std::regex_search(r.Err, kStamp)) << r.Err;
  EXPECT_EQ(r.Err.substr(20), "line 239sql: no rows in result set\n");
}

// An operation in progress that fails with an abort.
Result<void> failingOperation() {
  Noisy noisy{"cleanup ran\n"};
  return FailPanic("error doing get request");
}

TEST(EndRunTest, AbortCleansUpThenLogLineThenPanicReport) {
  auto r = RunInChild([] {
    Result<void> got = failingOperation();
    EndRun(got.error());
  });
  ASSERT_TRUE(WIFEXITED(r.Status));
  EXPECT_EQ(WEXITSTATUS(r.Status), 2);
  const std::string cleanup = "cleanup ran\n";
  ASSERT_TRUE(r.Err.starts_with(cleanup)) << r.Err;
  std::string rest = r.Err.substr(cleanup.size());
  ASSERT_TRUE(std::regex_search(rest, kStamp)) << r.Err;
  rest = rest.substr(20);
  std::string head =
      "error doing get request\npanic: error doing get request\n\ncall "
      "stack:\n";
  ASSERT_EQ(rest.substr(0, head.size()), head) << r.Err;
  EXPECT_GT(rest.size(), head.size()) << "no call stack";
}

TEST(EndRunTest, FailureThatLetsTheRunGoOnIsTheCallers) {
  auto r = RunInChild([] { EndRun(Error{"failed to download"}); });
  ASSERT_TRUE(WIFEXITED(r.Status));
  EXPECT_EQ(WEXITSTATUS(r.Status), 0);
  EXPECT_EQ(r.Err, "");
}

TEST(EndRunTest, OpenDatabaseHandleIsClosedBeforeTheReport) {
  testing::TempRoot root;
  const std::string path = root.Dir() + "/abort-lock.db";
  auto operation = [&]() -> Result<void> {
    Database db(path);
    EXPECT_TRUE(Exec(db, "CREATE TABLE t (x)"));
    EXPECT_TRUE(Exec(db, "BEGIN EXCLUSIVE"));
    // While the handle is open, nobody else can take the lock.
    Database other(path);
    EXPECT_FALSE(Exec(other, "BEGIN EXCLUSIVE"));
    return FailPanic("boom");
  };
  Result<void> got = operation();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().End, Ending::kPanic);
  EXPECT_EQ(got.error().Message, "boom");
  EXPECT_FALSE(got.error().Stack.empty());
  // Where EndRun is reached, the handle and with it the lock are gone.
  Database other(path);
  EXPECT_TRUE(Exec(other, "BEGIN EXCLUSIVE"));
}

}  // namespace
}  // namespace vorlets
