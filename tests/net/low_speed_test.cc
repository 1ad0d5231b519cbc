#include "net/low_speed.h"

#include <gtest/gtest.h>

namespace vorlets {
namespace {

// The end-to-end tests of stalled and trickling sources run a build with a
// shorter window; the program's own rule is this one.
TEST(LowSpeedTest, UnderOneKibPerSecondForSixtySeconds) {
  EXPECT_EQ(kLowSpeedBytesPerSecond, 1024);
  EXPECT_EQ(LowSpeedSeconds(), 60);
}

}  // namespace
}  // namespace vorlets
