// Unit tests that touch the fixed paths run only inside the sandbox.
#pragma once

#include <string>

namespace vorlets::testing {

// True inside tests/sandbox/run, where /opt and /var/cache are private tmpfs.
bool InSandbox();

// Empties /opt and /var/cache (the sandbox's own tmpfs) and creates the
// state directory. Fails the test (never skips) outside the sandbox.
void ResetFixedPaths();

// Runs `fn` in a forked child whose stdout and stderr are captured; returns
// the child's wait status and its output.
struct ChildResult {
  int Status = 0;
  std::string Out;
  std::string Err;
};
ChildResult RunInChild(void (*fn)());

// Writes `content` to `path` with `mode`.
void WriteFile(const std::string& path, const std::string& content, int mode = 0644);
std::string ReadFile(const std::string& path);

}  // namespace vorlets::testing
