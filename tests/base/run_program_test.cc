/*
 * Runs small shell scripts from a temporary directory and checks that exit status 0 is success and
 * that other endings, or a failed start, give a fixed text.
 */
#include "base/run_program.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testutil/temp_root.h"

namespace vorlets {
namespace {

TEST(RunProgramTest, FailureTexts) {
  testing::TempRoot root;
  const std::string d = root.Dir();
  testing::WriteFile(d + "/ok.sh", "#!/bin/sh\nexit 0\n", 0755);
  testing::WriteFile(d + "/three.sh", "#!/bin/sh\nexit 3\n", 0755);
  // $$ is the shell's own process ID, so the script dies by the signal and has no exit status to
  // report.
  testing::WriteFile(d + "/killed.sh", "#!/bin/sh\nkill -9 $$\n", 0755);
  testing::WriteFile(d + "/term.sh", "#!/bin/sh\nkill -15 $$\n", 0755);
  // With no execute bit at all even root is refused, so the result doesn't depend on the user
  // running the test.
  testing::WriteFile(d + "/noexec.sh", "#!/bin/sh\nexit 0\n", 0644);
  // Without a #! line the kernel refuses the file; it must not be handed to a shell instead.
  testing::WriteFile(d + "/noshebang.sh", "exit 0\n", 0755);
  // read succeeds only if a line arrives, so exit status 0 means that the input was at its end.
  testing::WriteFile(d + "/stdin.sh", "#!/bin/sh\nread x && exit 1; exit 0\n",
                     0755);
  struct {
    std::string path;
    std::optional<std::string> error;  // nothing: success
  } cases[] = {
      {d + "/ok.sh", std::nullopt},
      {d + "/three.sh", "exit status 3"},
      {d + "/killed.sh", "signal: killed"},
      {d + "/term.sh", "signal: terminated"},
      {d + "/missing.sh",
       "fork/exec " + d + "/missing.sh: no such file or directory"},
      {d + "/noexec.sh", "fork/exec " + d + "/noexec.sh: permission denied"},
      {d + "/noshebang.sh",
       "fork/exec " + d + "/noshebang.sh: exec format error"},
      {d + "/stdin.sh", std::nullopt},  // stdin is /dev/null
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Result<void> r = RunProgram(c.path);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << r.error().Message;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message, *c.error);
    }
  }
}

}  // namespace
}  // namespace vorlets
