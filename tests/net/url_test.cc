/*
 * Runs two URL string functions over tables of inputs: UrlFileName, which gives the last path
 * element or an error, and HostLabel, which always gives a plain string. Each check prints the URL
 * it was given, so a failing row can be told from the others.
 */
#include "net/url.h"

#include <gtest/gtest.h>

namespace vorlets {
namespace {

struct FileNameCase {
  std::string Url;
  std::string Name;
};

// An empty path gives "." and a path of slashes only gives "/"; otherwise trailing slashes are
// dropped first. Query and fragment don't count, so the slash in "?q=/x" splits nothing. Escapes
// are decoded before the split: "a%2Fb" becomes "a/b" and yields "b".
TEST(UrlFileNameTest, LastElementOfThePath) {
  const FileNameCase cases[] = {
      {"http://h/a/pkg-1.tar.xz", "pkg-1.tar.xz"},
      {"https://mirror.example/mirror/pkg-1.tar.xz", "pkg-1.tar.xz"},
      {"http://h/a/pkg-1.tar.xz/", "pkg-1.tar.xz"},
      {"http://h/a/pkg-1.tar.xz///", "pkg-1.tar.xz"},
      {"http://h", "."},
      {"http://h:8080", "."},
      {"http://h/", "/"},
      {"http://h///", "/"},
      {"", "."},
      {"pkg-1.tar.xz", "pkg-1.tar.xz"},
      {"dir/pkg-1.tar.xz", "pkg-1.tar.xz"},
      {"/abs/pkg-1.tar.xz", "pkg-1.tar.xz"},
      {"/", "/"},
      {"//h/x.tar.xz", "x.tar.xz"},
      {"http://h/a%20b.tar.xz", "a b.tar.xz"},
      {"http://h/%41%62", "Ab"},
      {"http://h/a%2Fb", "b"},
      {"http://h/p.tar.xz?x=1&y=%41#frag", "p.tar.xz"},
      {"http://h/p.tar.xz#frag/other", "p.tar.xz"},
      {"http://h/dir/?q=/x", "dir"},
      {"http://h?q=/x", "."},
      {"http://127.0.0.1:8133/pkg-1.tar.xz", "pkg-1.tar.xz"},
      {"http://[::1]:80/x.tar.xz", "x.tar.xz"},
      {"https://user:pw@h:443/x.tar.xz", "x.tar.xz"},
      {"https://h/https/x.tar.xz", "x.tar.xz"},
      {"http:///x.tar.xz", "x.tar.xz"},
      {"http:/only/path.tar.xz", "path.tar.xz"},
      {"HTTP://H/X.tar.xz", "X.tar.xz"},
      {"ftp://h/pub/x.tar.xz", "x.tar.xz"},
      {"mailto:someone@example", "."},
      {"http://h/a/..", ".."},
      {"http://h/a b.tar.xz", "a b.tar.xz"},
  };
  for (const FileNameCase& c : cases) {
    Result<std::string> got = UrlFileName(c.Url);
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << c.Url << ": " << got.error().Message;
    EXPECT_EQ(*got, c.Name) << c.Url;
  }
}

TEST(UrlFileNameTest, UnparseableTexts) {
  // The text with the NUL passes its length, 12: ten characters, the NUL and the y. Built from the
  // bare literal it would end at the NUL and be a valid URL.
  const std::string cases[] = {
      "http://a/x.tar.xz\thttp://b/x.tar.xz",  // a mirrors text split by a tab
      "http://a/x.tar.xz\nhttp://b/x.tar.xz",
      "http://h/x\r",
      std::string("http://h/x\0y", 12),
      "http://h/x\x7f",
      "\t",
      "http://h/%zz",
      "http://h/%4",
      "http://h/%",
      "http://h/x?q=%g0",
      "http://h:99999/x",
      "http://h:port/x",
      "http://a b/x",
      "http://[::1/x",
      "//h:0x/x",
  };
  for (const std::string& url : cases) {
    EXPECT_FALSE(UrlFileName(url).has_value()) << url;
  }
}

TEST(HostLabelTest, PlainTextRemovals) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://mirror.example/mirror/pkg-1.tar.xz", "mirror.example"},
      {"http://127.0.0.1:8133/pkg-1.tar.xz", "127.0.0.1:8133"},
      {"http://h:80", "h:80"},
      {"https://h/https/x.tar.xz", "h"},
      // Only the later "https" goes; the "://" still does.
      {"http://h/https/x.tar.xz", "httph"},
      {"http://h/http/x", "h"},
      {"ftp://h/x", "ftph"},
      {"h/x", "h"},
      {"", ""},
      {"/x", ""},
      {"x://https", "x"},
  };
  for (const auto& [url, label] : cases) {
    EXPECT_EQ(HostLabel(url), label) << url;
  }
}

}  // namespace
}  // namespace vorlets
