// `serve init` starts the two executables of the sharing service without
// waiting for them; `serve stop` sends SIGTERM to the process IDs they wrote
// into their PID files. The program itself never writes or removes those
// files: each service writes its own and removes it when SIGTERM ends it.
#include "cli/serve_command.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/print.h"
#include "base/quote.h"
#include "base/read_file.h"
#include "base/run_program.h"
#include "base/text.h"

namespace vorlets {
namespace {

// A PID file and a process's stat line are a few dozen bytes; a longer
// file is read up to here (and is no PID file).
constexpr size_t kMaxSmallFile = 4096;

// A PID file holds a positive decimal integer and nothing else.
Result<pid_t> parsePid(const std::string& content) {
  std::optional<uint64_t> value = ParseUint64(content);
  if (!value || *value == 0 || *value > INT_MAX) {
    return Fail("invalid PID " + Quote(content));
  }
  return static_cast<pid_t>(*value);
}

constexpr int64_t kNanosPerSecond = 1000000000;

int64_t nanos(const struct timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

// When the process `pid` started, in nanoseconds of the real-time clock:
// its start in clock ticks since boot (field 22 of /proc/PID/stat, after
// the parenthesised command name, which may hold blanks) plus the instant of
// boot. Nothing when that can't be read.
std::optional<int64_t> processStart(pid_t pid) {
  Result<std::string> stat =
      ReadFile("/proc/" + std::to_string(pid) + "/stat", kMaxSmallFile);
  if (!stat) return std::nullopt;
  size_t pos = stat->rfind(')');
  if (pos == std::string::npos) return std::nullopt;
  // Fields 3 to 21 come before the start time.
  for (int field = 3; field <= 22; ++field) {
    pos = stat->find(' ', pos + 1);
    if (pos == std::string::npos) return std::nullopt;
  }
  size_t end = stat->find(' ', pos + 1);
  std::optional<uint64_t> ticks =
      ParseUint64(std::string_view(*stat).substr(pos + 1, end - pos - 1));
  long hz = ::sysconf(_SC_CLK_TCK);
  struct timespec real, boot;
  if (!ticks || hz <= 0 || ::clock_gettime(CLOCK_REALTIME, &real) != 0 ||
      ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) {
    return std::nullopt;
  }
  return nanos(real) - nanos(boot) +
         static_cast<int64_t>(*ticks) * (kNanosPerSecond / hz);
}

// A PID file outlives its process when the service was killed or the
// machine rebooted, and its number may since belong to any process: one
// that started after the file was last written is not the one that wrote
// it. A second of slack covers the clock-tick grain of the start time and
// the coarse grain of file times; a number comes round again far later than
// that. When the start time can't be read, the PID is taken as it is.
bool isRecycled(pid_t pid, const std::string& pid_file) {
  struct stat st;
  if (::stat(pid_file.c_str(), &st) != 0) return false;
  std::optional<int64_t> start = processStart(pid);
  return start && *start > nanos(st.st_mtim) + kNanosPerSecond;
}

Result<void> init(const Paths& paths) {
  for (const std::string& path :
       {paths.UdpSocketPath(), paths.HttpSocketPath()}) {
    Result<pid_t> started = StartProgram(path);
    if (!started) {
      return FailExit("failed to start " + path + ": " +
                      started.error().Message);
    }
  }
  return {};
}

// False when a PID file can't be read.
bool stop(const Paths& paths) {
  for (const std::string& path : {paths.HttpPidPath(), paths.UdpPidPath()}) {
    Result<std::string> content = ReadFile(path, kMaxSmallFile);
    Result<pid_t> pid =
        content ? parsePid(*content) : std::unexpected(content.error());
    if (!pid) {
      PrintLine("cant read PID: " + pid.error().Message);
      return false;
    }
    if (isRecycled(*pid, path)) continue;
    (void)::kill(*pid, SIGTERM);
  }
  return true;
}

}  // namespace

CommandResult RunServe(const Paths& paths, const std::string& option) {
  if (option == "init") {
    if (Result<void> r = init(paths); !r) return std::unexpected(r.error());
    return CommandEnd::kDone;
  }
  if (option == "stop") {
    return stop(paths) ? CommandEnd::kDone : CommandEnd::kFailed;
  }
  return CommandEnd::kFailed;
}

}  // namespace vorlets
