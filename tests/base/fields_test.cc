#include "base/fields.h"

#include <gtest/gtest.h>

namespace vorlets {
namespace {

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

}  // namespace
}  // namespace vorlets
