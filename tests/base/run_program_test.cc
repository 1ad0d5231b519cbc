#include <gtest/gtest.h>

#include "base/run_program.h"
#include "testutil/sandbox.h"

namespace vorlets {
namespace {

TEST(RunProgramTest, FailureTexts) {
  ASSERT_TRUE(testing::InSandbox());
  testing::WriteFile("/tmp/rp/ok.sh", "#!/bin/sh\nexit 0\n", 0755);
  testing::WriteFile("/tmp/rp/three.sh", "#!/bin/sh\nexit 3\n", 0755);
  testing::WriteFile("/tmp/rp/killed.sh", "#!/bin/sh\nkill -9 $$\n", 0755);
  testing::WriteFile("/tmp/rp/term.sh", "#!/bin/sh\nkill -15 $$\n", 0755);
  testing::WriteFile("/tmp/rp/noexec.sh", "#!/bin/sh\nexit 0\n", 0644);
  testing::WriteFile("/tmp/rp/noshebang.sh", "exit 0\n", 0755);
  testing::WriteFile("/tmp/rp/stdin.sh", "#!/bin/sh\nread x && exit 1; exit 0\n", 0755);
  struct {
    const char* path;
    const char* error;  // nullptr: success
  } cases[] = {
      {"/tmp/rp/ok.sh", nullptr},
      {"/tmp/rp/three.sh", "exit status 3"},
      {"/tmp/rp/killed.sh", "signal: killed"},
      {"/tmp/rp/term.sh", "signal: terminated"},
      {"/tmp/rp/missing.sh", "fork/exec /tmp/rp/missing.sh: no such file or directory"},
      {"/tmp/rp/noexec.sh", "fork/exec /tmp/rp/noexec.sh: permission denied"},
      {"/tmp/rp/noshebang.sh", "fork/exec /tmp/rp/noshebang.sh: exec format error"},
      {"/tmp/rp/stdin.sh", nullptr},  // stdin is /dev/null
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Result<void> r = RunProgram(c.path);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error().Message;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message, c.error);
    }
  }
}

}  // namespace
}  // namespace vorlets
