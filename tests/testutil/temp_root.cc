/*
 * Gives tests a directory tree of their own, file helpers and a way to run code in a forked child.
 * TempRoot ties the tree to its lifetime, while the free functions work without it.
 */
#include "testutil/temp_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorlets::testing {

TempRoot::TempRoot() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(base && *base ? base : "/tmp") + "/vorlets-test-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << tmpl << ": " << std::strerror(errno);
    return;
  }
  dir_ = tmpl;
  paths_ = PathsUnder(dir_);
  std::filesystem::create_directories(paths_.StateDir);
}

TempRoot::~TempRoot() {
  std::error_code ec;
  // dir_ is still empty when mkdtemp failed, so nothing is removed then. The error_code overload
  // reports failures without throwing from the destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

namespace {
std::string Drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}
}  // namespace

ChildResult RunInChild(void (*fn)()) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    fn();
    // _exit skips the exit handlers inherited from the test program. It doesn't flush stdio
    // either, so `fn` has to flush what it buffers.
    _exit(0);
  }
  // The parent drops its write ends, or Drain would wait forever for the end of file.
  close(out[1]);
  close(err[1]);
  ChildResult r;
  // Small outputs only: both pipes are drained after the other.
  r.Out = Drain(out[0]);
  r.Err = Drain(err[0]);
  waitpid(pid, &r.Status, 0);
  return r;
}

void WriteFile(const std::string& path, const std::string& content, int mode) {
  std::filesystem::create_directories(
      std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  f.close();
  // chmod sets the mode exactly, whatever the umask, and also on a file that existed before.
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace vorlets::testing
