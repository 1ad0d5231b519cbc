#include <gtest/gtest.h>
#include <sys/wait.h>

#include <regex>

#include "base/log.h"
#include "base/write_full.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

using testing::RunInChild;

const std::regex kStamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

TEST(FatalTest, ExitsOneAtOnceWithoutUnwinding) {
  auto r = RunInChild([] {
    struct Noisy {
      ~Noisy() { (void)WriteFull(2, "destructor ran\n", "/dev/stderr"); }
    } noisy;
    Fatal("line 239sql: no rows in result set");
  });
  ASSERT_TRUE(WIFEXITED(r.Status));
  EXPECT_EQ(WEXITSTATUS(r.Status), 1);
  EXPECT_TRUE(std::regex_search(r.Err, kStamp)) << r.Err;
  EXPECT_EQ(r.Err.substr(20), "line 239sql: no rows in result set\n");
}

}  // namespace
}  // namespace vorlets
