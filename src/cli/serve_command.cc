// `serve init` starts the two executables of the sharing service without
// waiting for them; `serve stop` sends SIGTERM to the process IDs they wrote
// into their PID files. The program itself never writes or removes those
// files: each service writes its own and removes it when SIGTERM ends it.
#include "cli/serve_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>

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

constexpr int64_t kNanosPerSecond = 1000000000;

int64_t Nanos(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

// When the process `pid` started, in nanoseconds of the real-time clock:
// its start in clock ticks since boot (field 22 of /proc/PID/stat, after
// the parenthesised command name, which may hold blanks) plus the instant of
// boot. Nothing when that can't be read.
std::optional<int64_t> ProcessStart(pid_t pid) {
  Result<std::string> stat =
      ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  size_t pos = stat->rfind(')');
  if (pos == std::string::npos) return std::nullopt;
  // Fields 3 to 21 come before the start time.
  for (int field = 3; field <= 22; ++field) {
    pos = stat->find(' ', pos + 1);
    if (pos == std::string::npos) return std::nullopt;
  }
  int64_t ticks = 0;
  size_t i = pos + 1;
  for (; i < stat->size() && (*stat)[i] >= '0' && (*stat)[i] <= '9'; ++i) {
    ticks = ticks * 10 + ((*stat)[i] - '0');
  }
  long hz = ::sysconf(_SC_CLK_TCK);
  struct timespec real, boot;
  if (i == pos + 1 || hz <= 0 || ::clock_gettime(CLOCK_REALTIME, &real) != 0 ||
      ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) {
    return std::nullopt;
  }
  return Nanos(real) - Nanos(boot) + ticks * (kNanosPerSecond / hz);
}

// A PID file outlives its process when the service was killed or the
// machine rebooted, and its number may since belong to any process: one
// that started after the file was last written is not the one that wrote
// it. A second of slack covers the clock-tick grain of the start time and
// the coarse grain of file times; a number comes round again far later than
// that. When the start time can't be read, the PID is taken as it is.
bool IsRecycled(pid_t pid, const std::string& pid_file) {
  struct stat st;
  if (::stat(pid_file.c_str(), &st) != 0) return false;
  std::optional<int64_t> start = ProcessStart(pid);
  return start && *start > Nanos(st.st_mtim) + kNanosPerSecond;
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
    if (IsRecycled(*pid, path)) continue;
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
