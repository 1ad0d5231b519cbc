/*
 * Checks three text helpers by their exact output: quoting with escapes, joining of mixed
 * arguments, and the timestamped log line.
 */
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/quote.h"

namespace vorlets {
namespace {

TEST(QuoteTest, Escapes) {
  struct {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"a/b", "\"a/b\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {std::string("a\0b", 3), "\"a\\x00b\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {"\x7f", "\"\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff", "\"\\xff\""},
      {"\xc2\x85", "\"\\u0085\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in), c.out);
  }
}

TEST(JoinTest, SpaceOnlyBetweenTwoNonTexts) {
  // The space needs a non-text on both sides, so the literal runs straight into the Error after
  // it.
  EXPECT_EQ(Join("line 239", Error{"sql: no rows in result set"}),
            "line 239sql: no rows in result set");
  EXPECT_EQ(Join(Error{"a"}, Error{"b"}), "a b");
  EXPECT_EQ(Join("x", 3, 4, "y"), "x3 4y");
  EXPECT_EQ(Join("a", "b"), "ab");
}

TEST(LogTest, LineFormat) {
  // The expected times are in UTC; tzset makes the C library take up the changed zone.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatLogLine("hello", 0), "1970/01/01 00:00:00 hello\n");
  // One day plus 1 h 2 min 3 s; the newline already there isn't doubled.
  EXPECT_EQ(FormatLogLine("two\n", 86400 + 3723), "1970/01/02 01:02:03 two\n");
  EXPECT_EQ(FormatLogLine("", 0), "1970/01/01 00:00:00 \n");
}

}  // namespace
}  // namespace vorlets
