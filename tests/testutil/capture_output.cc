/*
 * Swaps descriptors 1 and 2 for unlinked temporary files while a callback runs, then restores them
 * and reads both files back.
 */
#include "testutil/capture_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vorlets::testing {
namespace {

// A file that is already unlinked: it goes away with its descriptor.
int anonymousFile() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(base && *base ? base : "/tmp") + "/vorlets-out-XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp " << tmpl;
    return -1;
  }
  unlink(tmpl.c_str());
  return fd;
}

std::string readBack(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  // Reads from byte 0 with an offset of its own, since the writes left the descriptor's offset at
  // the end.
  off_t at = 0;
  while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  close(fd);
  return out;
}

}  // namespace

Captured CaptureOutput(const std::function<void()>& fn) {
  // Text buffered before the call must leave now, or it would land in the capture.
  std::fflush(stdout);
  std::fflush(stderr);
  int out = anonymousFile();
  int err = anonymousFile();
  int saved_out = dup(1);
  int saved_err = dup(2);
  if (out < 0 || err < 0 || saved_out < 0 || saved_err < 0) {
    ADD_FAILURE() << "can't set up the capture";
    return {};
  }
  dup2(out, 1);
  dup2(err, 2);
  fn();
  // Flush while 1 and 2 still lead to the files, or buffered text would miss them.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  return {readBack(out), readBack(err)};
}

}  // namespace vorlets::testing
