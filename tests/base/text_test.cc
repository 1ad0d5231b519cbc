/*
 * Checks the text helpers at byte level: field splitting, percent escapes in both directions,
 * decimal parsing and ASCII character classes. Several tests are tables whose rows pair an input
 * with its expected result, and a loop runs each row under a trace of the input, so that a failure
 * names its row. The encoder's output is also fed back through the decoder, which ties the two
 * together. The tests share no state.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vorlets {
namespace {

// White space goes beyond ASCII: the two-byte U+00A0 and the three-byte U+2003 separate fields as
// whole sequences, while the two bytes of an accented letter stay in their field. Those literals
// are split before "b" because b is a hex digit and would otherwise be read as part of the escape.
TEST(SplitFieldsTest, RunsOfWhiteSpace) {
  using V = std::vector<std::string>;
  struct {
    std::string in;
    V want;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"a-1", {"a-1"}},
      {"a-1  b-2", {"a-1", "b-2"}},
      {"a-1\tb-2", {"a-1", "b-2"}},
      {"a-1\nb-2\r\n", {"a-1", "b-2"}},
      {" a-1 ", {"a-1"}},
      {"a\xc2\xa0"
       "b",
       {"a", "b"}},
      {"a\xe2\x80\x83"
       "b",
       {"a", "b"}},
      {"caf\xc3\xa9 x", {"caf\xc3\xa9", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SplitFields(c.in), c.want);
  }
}

// Decoding is a single pass: "%2541" becomes "%41", not "A". A plus sign stays a plus sign, and
// one malformed or cut-off escape fails the whole input.
TEST(PercentDecodeTest, Table) {
  struct {
    std::string in;
    // nullopt is a refusal and differs from the empty string, which is the valid result for empty
    // input.
    std::optional<std::string> out;
  } cases[] = {
      {"/pkg-1.tar.xz", "/pkg-1.tar.xz"},
      {"/a%2Fb", "/a/b"},
      {"/%2e%2E", "/.."},
      {"/a%2541", "/a%41"},
      {"/a+b", "/a+b"},
      {"/%zz", std::nullopt},
      {"/%4", std::nullopt},
      {"/%", std::nullopt},
      {"/a%00b", std::nullopt},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PercentDecode(c.in, /*refuse_nul=*/true), c.out);
  }
}

TEST(PercentEncodeTest, BytesNotKeptBecomeEscapes) {
  // The caller's predicate decides which bytes stay, so here even "/" is escaped.
  auto alnum = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"abc123", "abc123"},
      {"a b", "a%20b"},
      {"a/b?c#d%e", "a%2Fb%3Fc%23d%25e"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"caf\xc3\xa9", "caf%C3%A9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PercentEncode(c.in, alnum), c.out);
    // Every escape decodes back to the byte it stands for.
    EXPECT_EQ(PercentDecode(PercentEncode(c.in, alnum), false), c.in);
  }
}

// Both parsers see the same text. The unsigned one refuses any sign, even in "-0", while the
// signed one takes "+5"; leading zeros stay decimal, so "007" is 7. Out-of-range values give
// nullopt instead of wrapping or clamping.
TEST(DecimalTest, DigitsOnlyWithinRange) {
  struct {
    std::string in;
    std::optional<uint64_t> u;
    std::optional<int64_t> i;
  } cases[] = {
      {"0", 0, 0},
      {"42", 42, 42},
      {"007", 7, 7},
      {"18446744073709551615", UINT64_MAX, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"9223372036854775807", 9223372036854775807u, INT64_MAX},
      {"-9223372036854775808", std::nullopt, INT64_MIN},
      {"-9223372036854775809", std::nullopt, std::nullopt},
      {"+5", std::nullopt, 5},
      {"-0", std::nullopt, 0},
      {"", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseUint64(c.in), c.u);
    EXPECT_EQ(ParseInt64(c.in), c.i);
  }
}

TEST(AsciiTest, CaseDigitsAndSchemeCharacters) {
  // Only ASCII letters change; the two bytes of the non-ASCII capital pass through as they are.
  EXPECT_EQ(AsciiLower("HTTPS://Ex\xc3\x89"), "https://ex\xc3\x89");
  for (char c : std::string("09afAF")) EXPECT_GE(HexDigitValue(c), 0) << c;
  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('B'), 11);
  // The last character, 0xFF, is negative where char is signed and must still give -1.
  for (char c : std::string("gG/:% \xff")) EXPECT_EQ(HexDigitValue(c), -1) << c;
  // The second argument says whether the character comes first in the scheme: digits and "+" are
  // accepted only after that.
  EXPECT_TRUE(IsSchemeChar('h', true));
  EXPECT_FALSE(IsSchemeChar('1', true));
  EXPECT_FALSE(IsSchemeChar('+', true));
  for (char c : std::string("aZ9+-.")) EXPECT_TRUE(IsSchemeChar(c, false)) << c;
  for (char c : std::string(":/_ ")) EXPECT_FALSE(IsSchemeChar(c, false)) << c;
}

TEST(PercentDecodeTest, AnEscapedNulIsKeptUnlessRefused) {
  // The expected string needs its explicit length of 3, since the literal alone would end at the
  // NUL.
  EXPECT_EQ(PercentDecode("a%00b", /*refuse_nul=*/false),
            std::string("a\0b", 3));
  EXPECT_EQ(PercentDecode("a%00b", /*refuse_nul=*/true), std::nullopt);
  EXPECT_EQ(PercentDecode("%4", /*refuse_nul=*/false), std::nullopt);
}

}  // namespace
}  // namespace vorlets
