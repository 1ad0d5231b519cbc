// `serve init` starts the two executables of the sharing service without
// waiting for them; `serve stop` sends SIGTERM to the process IDs they wrote
// into their PID files. The program itself never writes or removes those
// files: each service writes its own and removes it when SIGTERM ends it.
#include "cli/serve_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/error.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/print.h"
#include "base/quote.h"

extern char** environ;

namespace vorlets {
namespace {

// Starts `path` with argv {path}, stdin from /dev/null, the program's own
// stdout, stderr, environment, working directory and process group.
Result<void> StartDetached(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  int err = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return SysFail("fork/exec " + path, err);
  return {};
}

Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysFail("open " + path, errno);
  std::string content;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return SysFail("read " + path, err);
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// A PID file holds a positive decimal integer and nothing else.
Result<pid_t> ParsePid(const std::string& content) {
  long long value = 0;
  bool ok = !content.empty();
  for (char c : content) {
    if (c < '0' || c > '9' || value > INT_MAX) {
      ok = false;
      break;
    }
    value = value * 10 + (c - '0');
  }
  if (!ok || value <= 0 || value > INT_MAX) {
    return Fail("invalid PID " + Quote(content));
  }
  return static_cast<pid_t>(value);
}

void Init(const Paths& paths) {
  for (const std::string& path :
       {paths.UdpSocketPath(), paths.HttpSocketPath()}) {
    Result<void> started = StartDetached(path);
    if (!started) {
      Fatal("failed to start " + path + ": " + started.error().Message);
    }
  }
}

void Stop(const Paths& paths) {
  for (const std::string& path : {paths.HttpPidPath(), paths.UdpPidPath()}) {
    Result<std::string> content = ReadWholeFile(path);
    Result<pid_t> pid =
        content ? ParsePid(*content) : std::unexpected(content.error());
    if (!pid) {
      PrintLine("cant read PID: " + pid.error().Message);
      return;
    }
    (void)::kill(*pid, SIGTERM);
  }
}

}  // namespace

void RunServe(const Paths& paths, const std::string& option) {
  if (option == "init") {
    Init(paths);
  } else if (option == "stop") {
    Stop(paths);
  }
}

}  // namespace vorlets
