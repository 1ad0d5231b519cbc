// Scratch space for unit tests: a fresh directory, and the program's
// locations laid out beneath it, so that tests of files and databases run
// anywhere (no sandbox, no fixed paths).
#pragma once

#include <string>

#include "base/paths.h"

namespace vorlets::testing {

// A new directory under $TMPDIR (default /tmp), removed with all it holds
// when the object goes away. Where() gives PathsUnder(Dir()) with its state
// directory already made.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& Dir() const { return dir_; }
  const Paths& Where() const { return paths_; }

 private:
  std::string dir_;
  Paths paths_;
};

// Runs `fn` in a forked child whose stdout and stderr are captured; returns
// the child's wait status and its output.
struct ChildResult {
  int Status = 0;
  std::string Out;
  std::string Err;
};
ChildResult RunInChild(void (*fn)());

// Writes `content` to `path` (parents made) with `mode`.
void WriteFile(const std::string& path, const std::string& content,
               int mode = 0644);
std::string ReadFile(const std::string& path);

}  // namespace vorlets::testing
