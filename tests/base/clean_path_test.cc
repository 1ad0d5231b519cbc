#include "base/clean_path.h"

#include <gtest/gtest.h>

namespace vorlets {
namespace {

TEST(CleanPathTest, Lexical) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//", "/"},
      {"a//b", "a/b"},
      {"a/./b/", "a/b"},
      {"./a", "a"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../x", "../x"},
      {"a/../../x", "../x"},
      {"../../x", "../../x"},
      {"/../x", "/x"},
      {"/..", "/"},
      {"/etc/x", "/etc/x"},
      {"a/b/../c", "a/c"},
      {"..a/b", "..a/b"},
      {"a/...", "a/..."},
      {"x/../../../y", "../../y"},
      {"/opt/vorlets/p//etc/../x", "/opt/vorlets/p/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.out);
  }
}

}  // namespace
}  // namespace vorlets
