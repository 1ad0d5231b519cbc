#include "httpsocket/deadlines.h"

#include <gtest/gtest.h>

namespace vorlets {
namespace {

// The values of httpsocket itself; only its test build has others.
TEST(DeadlinesTest, TenSecondsForAHeadFifteenWithoutProgress) {
  EXPECT_EQ(HeadDeadline(), std::chrono::seconds(10));
  EXPECT_EQ(IdleTimeout(), std::chrono::seconds(15));
}

}  // namespace
}  // namespace vorlets
