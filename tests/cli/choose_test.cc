/*
 * Runs ScanInteger over in-memory strings and checks both the number it returns and the point
 * where it stops reading. A helper wraps the string in a byte source made of a peek and an
 * advance, and the tests compare its result or the unread remainder.
 */
#include "cli/choose.h"

#include <gtest/gtest.h>

namespace vorlets {
namespace {

std::optional<int64_t> Scan(const std::string& input,
                            std::string* rest = nullptr) {
  size_t pos = 0;
  ByteSource src{
      [&]() -> std::optional<char> {
        // Peeking leaves pos alone; only the second callback moves it, so pos counts exactly the
        // bytes consumed.
        if (pos < input.size()) return input[pos];
        return std::nullopt;
      },
      [&]() { ++pos; },
  };
  auto v = ScanInteger(src);
  if (rest) *rest = input.substr(pos);
  return v;
}

// Leading blanks and newlines are skipped, and a base prefix or a leading 0 selects the base, so
// "010" is 8. An underscore must stand between digits or after the prefix: "0x_1" is 1, but "1_"
// fails.
TEST(ScanIntegerTest, Forms) {
  struct {
    const char* in;
    std::optional<int64_t> want;
  } cases[] = {
      {"1\n", 1},
      {"2", 2},
      {"-1\n", -1},
      {"+3", 3},
      {"abc\n", std::nullopt},
      {"", std::nullopt},
      {"\n\n  \n", std::nullopt},
      {"99999999999999999999\n", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"   1x\n", 1},
      {"\n\n\n 1\n", 1},
      {"010", 8},
      {"0x1", 1},
      {"0X1f", 31},
      {"0b101", 5},
      {"0B11", 3},
      {"0o17", 15},
      {"0O7", 7},
      {"08", 0},  // 8 can't continue an octal literal
      {"0", 0},
      {"0x", std::nullopt},
      {"1_000", 1000},
      {"0x_1", 1},
      {"0_7", 7},
      {"1__0", std::nullopt},
      {"1_", std::nullopt},
      {"_1", std::nullopt},
      {"-", std::nullopt},
      {"- 1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Scan(c.in), c.want);
  }
}

TEST(ScanIntegerTest, LeavesTheRestUnread) {
  std::string rest;
  // The scan stops at "x", which can't continue a decimal number, and leaves it for the next
  // reader.
  EXPECT_EQ(Scan(" 12x y\n", &rest), 12);
  EXPECT_EQ(rest, "x y\n");
}

}  // namespace
}  // namespace vorlets
