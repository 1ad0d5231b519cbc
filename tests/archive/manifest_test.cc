#include "archive/manifest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testutil/archive_builder.h"

namespace vorlets {
namespace {

using testing::ArchiveEntry;
using testing::File;
using testing::TarFormat;

TEST(ManifestTest, WorkedExample) {
  std::string in =
      R"({"Name":"hello-1.0","version":"1.0","family":"hello","description":"says <hi>","license":"MIT"})";
  Result<Manifest> m = DecodeManifest(in);
  ASSERT_TRUE(m) << m.error().Message;
  m->Serial = 7;
  std::string out = EncodeManifest(*m);
  EXPECT_EQ(
      out,
      R"({"name":"hello-1.0","version":"1.0","description":"says \u003chi\u003e","dependencies":null,"author":"","family":"hello","serial":7})");
  EXPECT_EQ(out.size(), 132u);
}

// Decoded fields, shown as the encoding of the decoded record.
TEST(ManifestTest, ReadingRules) {
  const std::string empty =
      R"({"name":"","version":"","description":"","dependencies":null,"author":"","family":"","serial":0})";
  struct {
    std::string in, out;
  } cases[] = {
      {"null", empty},
      {" \t\r\n{}", empty},
      {R"({"NAME":"a","name":"b"})",
       R"({"name":"b","version":"","description":"","dependencies":null,"author":"","family":"","serial":0})"},
      {R"({"name":"b","NAME":"a"})",
       R"({"name":"a","version":"","description":"","dependencies":null,"author":"","family":"","serial":0})"},
      {R"({"name":"x","name":null,"serial":5,"serial":null})",
       R"({"name":"x","version":"","description":"","dependencies":null,"author":"","family":"","serial":5})"},
      {R"({"dependencies":["a"],"dependencies":null})", empty},
      {R"({"dependencies":[]})",
       R"({"name":"","version":"","description":"","dependencies":[],"author":"","family":"","serial":0})"},
      {R"({"dependencies":[ "a-1" , "" ,"b-2"]})",
       R"({"name":"","version":"","description":"","dependencies":["a-1","","b-2"],"author":"","family":"","serial":0})"},
      {R"({"dependencies":["a"],"dependencies":["b"]})",
       R"({"name":"","version":"","description":"","dependencies":["b"],"author":"","family":"","serial":0})"},
      // Keys that match only under simple case folding: U+017F folds to s,
      // U+212A to k.
      {"{\"NAME\":\"n\",\"Version\":\"v\",\"\xC5\xBF"
       "erial\":3,\"FAMILY\":\"f\"}",
       R"({"name":"n","version":"v","description":"","dependencies":null,"author":"","family":"f","serial":3})"},
      {"{\"\\u017fERIAL\":4}",
       R"({"name":"","version":"","description":"","dependencies":null,"author":"","family":"","serial":4})"},
      // Not a fold of "name": U+0131 (dotless i) and a longer key.
      {"{\"n\xC4\xB1me\":\"x\",\"names\":\"y\",\"license\":{\"a\":[1,true,null]"
       "}}",
       empty},
      {R"({"x":[{"a":[1,{"b":{}}]},[],"s",-0.5e+3],"y":{},"name":"n"})",
       R"({"name":"n","version":"","description":"","dependencies":null,"author":"","family":"","serial":0})"},
      // Invalid UTF-8 becomes U+FFFD, one per byte.
      {"{\"author\":\"a\xFF"
       "b\xE2\x82\"}",
       "{\"name\":\"\",\"version\":\"\",\"description\":\"\",\"dependencies\":"
       "null,\"author\":"
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD\",\"family\":\"\",\"serial\":0}"},
      // Escapes, surrogate pairs and lone surrogates.
      {R"({"author":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\ud800x\udc00"})",
       "{\"name\":\"\",\"version\":\"\",\"description\":\"\",\"dependencies\":"
       "null,\"author\":"
       "\"\\\"\\\\/"
       "\\b\\f\\n\\r\\t\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDx\xEF\xBF\xBD\","
       "\"family\":"
       "\"\",\"serial\":0}"},
      // The largest serial; a value followed by other bytes.
      {R"({"serial":18446744073709551615} trailing {[)",
       R"({"name":"","version":"","description":"","dependencies":null,"author":"","family":"","serial":18446744073709551615})"},
      {R"({"serial":0}})", empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Result<Manifest> m = DecodeManifest(c.in);
    ASSERT_TRUE(m) << m.error().Message;
    EXPECT_EQ(EncodeManifest(*m), c.out);
  }
}

TEST(ManifestTest, ReadingFailures) {
  struct {
    std::string in, error;
  } cases[] = {
      {"", "manifest.json: end of input"},
      {"  \n", "manifest.json: end of input"},
      {R"({"name":"a")", "manifest.json: unexpected end of input"},
      {R"({"name":"a)", "manifest.json: unexpected end of input"},
      {"\xEF\xBB\xBF{}",
       "manifest.json: invalid character '\\xef' at offset 0"},
      {"[1,2]", "manifest.json: the manifest must be an object, not array"},
      {R"("name")",
       "manifest.json: the manifest must be an object, not string"},
      {R"({"serial":-1})",
       "manifest.json: \"serial\" takes an integer from 0 to "
       "18446744073709551615, not -1"},
      {R"({"serial":1.5})",
       "manifest.json: \"serial\" takes an integer from 0 to "
       "18446744073709551615, not 1.5"},
      {R"({"serial":1e3})",
       "manifest.json: \"serial\" takes an integer from 0 to "
       "18446744073709551615, not 1e3"},
      {R"({"serial":"7"})",
       "manifest.json: \"serial\" takes a number, not string"},
      {R"({"serial":18446744073709551616})",
       "manifest.json: \"serial\" takes an integer from 0 to "
       "18446744073709551615, not "
       "18446744073709551616"},
      {R"({"name":5})", "manifest.json: \"name\" takes a string, not number"},
      {R"({"dependencies":"a"})",
       "manifest.json: \"dependencies\" takes an array of strings, not string"},
      {R"({"dependencies":["a",1]})",
       "manifest.json: \"dependencies\" takes an array of strings, not an "
       "array holding number"},
      // Type errors wait for the whole value: a later syntax error wins.
      {R"({"name":5,"version":"1" "x"})",
       "manifest.json: invalid character '\"' at offset 24"},
      // The first type error is the one reported.
      {R"({"version":true,"name":5})",
       "manifest.json: \"version\" takes a string, not bool"},
      {R"({"serial":01})", "manifest.json: invalid character '1' at offset 11"},
      {"{\"name\":\"a\x01\"}",
       "manifest.json: invalid character '\\x01' at offset 10"},
      {R"({"name":"\x"})", "manifest.json: invalid character 'x' at offset 10"},
      {R"({name:1})", "manifest.json: invalid character 'n' at offset 1"},
      {R"({"a":nul})", "manifest.json: invalid character '}' at offset 8"},
      {R"({"a":[1,]})", "manifest.json: invalid character ']' at offset 8"},
      {R"({"a":{"b" 1}})", "manifest.json: invalid character '1' at offset 10"},
      {R"({"a":[{"b":1}})",
       "manifest.json: invalid character '}' at offset 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Result<Manifest> m = DecodeManifest(c.in);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().Message, c.error);
  }
}

TEST(ManifestTest, DeepNestingIsAnErrorNotACrash) {
  std::string in =
      "{\"x\":" + std::string(20000, '[') + std::string(20000, ']') + "}";
  Result<Manifest> m = DecodeManifest(in);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message, "manifest.json: exceeded max depth");
}

TEST(ManifestTest, ReadsAcrossChunkBoundaries) {
  std::string in =
      R"({"name" : "h\u00e9llo\ud83d\ude00", "serial": 12345, "dependencies":["a","b"]})";
  size_t i = 0;
  ChunkSource bytewise = [&]() -> Result<std::string_view> {
    if (i >= in.size()) return std::string_view();
    return std::string_view(in).substr(i++, 1);
  };
  Result<Manifest> m = DecodeManifest(bytewise);
  ASSERT_TRUE(m) << m.error().Message;
  EXPECT_EQ(m->Name, "h\xC3\xA9llo\xF0\x9F\x98\x80");
  EXPECT_EQ(m->Serial, 12345u);
  EXPECT_EQ(m->Dependencies, (std::vector<std::string>{"a", "b"}));
}

TEST(ManifestTest, WritingEscapes) {
  Manifest m;
  m.Name = "q\"b\\";
  m.Version = std::string("\b\t\n\f\r\x01\x1f", 7) + std::string(1, '\0');
  m.Description = "<b> & \xE2\x80\xA8\xE2\x80\xA9";
  m.Author = "\x7f\xC3\xA9\xE2\x82\xAC/";
  m.Family = "\xF0\x9F\x98\x80";
  m.Dependencies = std::vector<std::string>{"a<", ""};
  m.Serial = 18446744073709551615u;
  EXPECT_EQ(
      EncodeManifest(m),
      "{\"name\":\"q\\\"b\\\\\",\"version\":"
      "\"\\b\\t\\n\\f\\r\\u0001\\u001f\\u0000\","
      "\"description\":\"\\u003cb\\u003e \\u0026 "
      "\\u2028\\u2029\",\"dependencies\":"
      "[\"a\\u003c\",\"\"],\"author\":\"\x7f\xC3\xA9\xE2\x82\xAC/\",\"family\":"
      "\"\xF0\x9F\x98\x80\",\"serial\":18446744073709551615}");
}

}  // namespace
}  // namespace vorlets
