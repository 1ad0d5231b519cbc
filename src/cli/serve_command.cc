// `serve init` starts the two executables of the sharing service without
// waiting for them; `serve stop` sends SIGTERM to the process IDs they wrote
// into their PID files. The program itself never writes or removes those
// files: each service writes its own and removes it when SIGTERM ends it.
#include "cli/serve_command.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/error.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/print.h"
#include "base/quote.h"
#include "base/run_program.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace vorlets {
namespace {

Result<std::string> readWholeFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return SysFail("open " + path, errno);
  std::string content;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      return SysFail("read " + path, err);
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  return content;
}

// A PID file holds a positive decimal integer and nothing else.
Result<pid_t> parsePid(const std::string& content) {
  std::optional<uint64_t> value = ParseUint64(content);
  if (!value || *value == 0 || *value > INT_MAX) {
    return Fail("invalid PID " + Quote(content));
  }
  return static_cast<pid_t>(*value);
}

void init(const Paths& paths) {
  for (const std::string& path :
       {paths.UdpSocketPath(), paths.HttpSocketPath()}) {
    Result<pid_t> started = StartProgram(path);
    if (!started) {
      Fatal("failed to start " + path + ": " + started.error().Message);
    }
  }
}

void stop(const Paths& paths) {
  for (const std::string& path : {paths.HttpPidPath(), paths.UdpPidPath()}) {
    Result<std::string> content = readWholeFile(path);
    Result<pid_t> pid =
        content ? parsePid(*content) : std::unexpected(content.error());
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
    init(paths);
  } else if (option == "stop") {
    stop(paths);
  }
}

}  // namespace vorlets
