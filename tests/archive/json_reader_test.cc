/*
 * Feeds JSON text to the reader through a chunk source and checks what it decodes, skips or
 * reports. Most tests run a table of cases, giving each case its own source and reader so that no
 * position or failure carries over. Together they pin down decoded values, where reading stops,
 * and the exact failure texts.
 */
#include "archive/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlets {
namespace {

// Hands out `chunks` one by one, then the end.
struct Chunks {
  // The lambda holds this object's address and returns views into parts, so a Chunks must stay in
  // place while a reader uses it.
  explicit Chunks(std::vector<std::string> c)
      : parts(std::move(c)), source([this]() -> Result<std::string_view> {
          // An empty view means the end, so an empty string among the chunks would end the input
          // early.
          if (next == parts.size()) return std::string_view();
          return std::string_view(parts[next++]);
        }) {}
  std::vector<std::string> parts;
  size_t next = 0;
  ChunkSource source;
};

TEST(JsonReaderTest, StringsDecodeEscapesAndReplaceBadBytes) {
  // A surrogate pair joins into one character: d83d and de00 give U+1F600, four bytes in UTF-8. A
  // lone half becomes U+FFFD and the x after it survives; bad bytes are replaced one by one.
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},
      {R"("\ude00")", "\xEF\xBF\xBD"},
      {"\"a\xFF\xC3\"", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Whole, and cut into single bytes: the chunking changes nothing.
    std::vector<std::string> bytes;
    for (char b : c.in) bytes.emplace_back(1, b);
    for (const auto& parts : {std::vector<std::string>{c.in}, bytes}) {
      Chunks in(parts);
      JsonReader r(in.source, "t.json");
      std::string out;
      ASSERT_TRUE(r.String(&out)) << r.Failure().Message;
      EXPECT_EQ(out, c.out);
      EXPECT_TRUE(r.AtEnd());
    }
  }
}

TEST(JsonReaderTest, NumbersKeepTheirTextAndTellIntegers) {
  // The flag is true for plain digits only, so -3 counts as no integer. Text is cut at 40
  // characters, yet 45 nines still report an integer.
  struct {
    std::string in;
    std::string text;
    bool integer;
  } cases[] = {
      {"0", "0", true},
      {"120", "120", true},
      {"-3", "-3", false},
      {"1.5", "1.5", false},
      {"2e+9", "2e+9", false},
      {std::string(45, '9'), std::string(40, '9'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Chunks in({c.in});
    JsonReader r(in.source, "t.json");
    std::string text;
    bool integer = false;
    ASSERT_TRUE(r.Number(&text, &integer)) << r.Failure().Message;
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(integer, c.integer);
  }
}

TEST(JsonReaderTest, SkipNamesTheKindAndStopsAtTheValuesEnd) {
  struct {
    std::string in;
    std::string kind;
  } cases[] = {
      {R"("s")", "string"},
      {"null", "null"},
      {"true", "bool"},
      {"false", "bool"},
      {"-1.5e3", "number"},
      {"[]", "array"},
      {R"([1,[2,{"a":[]}]])", "array"},
      {R"({"a":{"b":[null,"x"]}})", "object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The tail shows that Skip takes nothing past the value, even for a number, whose end shows
    // only at the next character.
    Chunks in({c.in + " ,rest"});
    JsonReader r(in.source, "t.json");
    EXPECT_EQ(r.Skip(0), c.kind);
    r.SkipSpace();
    EXPECT_EQ(r.Get(), ',');
  }
}

TEST(JsonReaderTest, FailuresNameTheReaderAndTheOffset) {
  // Offsets count from zero across chunks: "[1," fills 0 to 2, so the bracket opening the second
  // chunk is at 3.
  struct {
    std::vector<std::string> in;
    std::string error;
  } cases[] = {
      {{"[1,", "]"}, "t.json: invalid character ']' at offset 3"},
      {{"[1 2]"}, "t.json: invalid character '2' at offset 3"},
      {{"[\"a\x01\"]"}, "t.json: invalid character '\\x01' at offset 3"},
      {{"['a']"}, "t.json: invalid character '\\x27' at offset 1"},
      {{"\"\\uzz\""}, "t.json: invalid character 'z' at offset 3"},
      {{"{\"a\" 1}"}, "t.json: invalid character '1' at offset 5"},
      {{"[tru"}, "t.json: unexpected end of input"},
      {{std::string(JsonReader::kMaxDepth + 1, '[')},
       "t.json: exceeded max depth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Chunks in(c.in);
    JsonReader r(in.source, "t.json");
    // A failed Skip returns an empty kind.
    EXPECT_EQ(r.Skip(0), "");
    ASSERT_TRUE(r.Failed());
    EXPECT_EQ(r.Failure().Message, c.error);
  }
}

TEST(JsonReaderTest, TheSourcesFailureIsPassedOnUnchanged) {
  int calls = 0;
  ChunkSource source = [&]() -> Result<std::string_view> {
    if (calls++ == 0) return std::string_view("[1,");
    return Fail("xz: unexpected end of input");
  };
  JsonReader r(source, "t.json");
  EXPECT_EQ(r.Skip(0), "");
  EXPECT_EQ(r.Failure().Message, "xz: unexpected end of input");
  // The first failure sticks; a later one doesn't replace it.
  r.FailWith("later");
  EXPECT_EQ(r.Failure().Message, "xz: unexpected end of input");
}

}  // namespace
}  // namespace vorlets
