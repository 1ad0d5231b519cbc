// The once-a-second budget of the service's failure log.
#include "common/log_limiter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorlets {
namespace {

using std::chrono::milliseconds;

// Times are passed in, so nothing sleeps. "b" and "c" fall inside the second begun by "a"; "d" at
// exactly 1000 ms is admitted and carries their count of 2. That resets the count, so "e" has no
// suffix.
TEST(LogBudgetTest, OneLineASecondWithTheHeldBackOnesCounted) {
  LogBudget b;
  LogClock::time_point t0{};
  EXPECT_EQ(AdmitLogLine(b, "a", t0), std::optional<std::string>("a"));
  EXPECT_EQ(AdmitLogLine(b, "b", t0 + milliseconds(10)), std::nullopt);
  EXPECT_EQ(AdmitLogLine(b, "c", t0 + milliseconds(999)), std::nullopt);
  // A flush before the second is over leaves the count alone, or "d" below would not report it.
  EXPECT_EQ(FlushLogBudget(b, "x: ", t0 + milliseconds(999)), std::nullopt);
  EXPECT_EQ(AdmitLogLine(b, "d", t0 + milliseconds(1000)),
            std::optional<std::string>("d (2 lines suppressed)"));
  EXPECT_EQ(AdmitLogLine(b, "e", t0 + milliseconds(2500)),
            std::optional<std::string>("e"));
}

TEST(LogBudgetTest, FlushWritesTheCountOnceTheSecondIsOver) {
  LogBudget b;
  LogClock::time_point t0{};
  EXPECT_EQ(FlushLogBudget(b, "x: ", t0), std::nullopt);
  ASSERT_TRUE(AdmitLogLine(b, "a", t0));
  EXPECT_FALSE(AdmitLogLine(b, "b", t0 + milliseconds(1)));
  EXPECT_FALSE(AdmitLogLine(b, "c", t0 + milliseconds(2)));
  EXPECT_EQ(FlushLogBudget(b, "x: ", t0 + milliseconds(1200)),
            std::optional<std::string>("x: 2 lines suppressed"));
  // With nothing held back this flush must not restart the second. It still runs from the flush at
  // 1200 ms, so 1300 ms is held back and 2200 ms, exactly 1000 ms later, is admitted.
  EXPECT_EQ(FlushLogBudget(b, "x: ", t0 + milliseconds(3000)), std::nullopt);
  // The flushed count is a line of its own: the next one waits a second.
  EXPECT_FALSE(AdmitLogLine(b, "d", t0 + milliseconds(1300)));
  EXPECT_EQ(AdmitLogLine(b, "e", t0 + milliseconds(2200)),
            std::optional<std::string>("e (1 line suppressed)"));
}

}  // namespace
}  // namespace vorlets
