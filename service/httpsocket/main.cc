// The file server of the sharing service. It answers GET (and HEAD) /<file>
// with 200, the length and the bytes of a regular file directly in the
// package cache. Anything it can't serve gets 404, other methods 405,
// malformed requests 400, 414, 431 or 505 (a request line that is a single
// word is closed without an answer). file_server.h gives the limits that
// keep one client from holding the server.
//
// SIGTERM or SIGINT stops the server, removes the PID file and ends the
// process with status 0.
#include <cerrno>
#include <string>

#include "base/build_config.h"
#include "base/log.h"
#include "base/paths.h"
#include "common/log_limiter.h"
#include "common/pid_file.h"
#include "common/stop_signals.h"
#include "common/usage.h"
#include "httpsocket/file_server.h"

namespace vorlets {
namespace {

int serve() {
  sigset_t stop = BlockStopSignals();
  UniqueFd sig_fd(StopSignalFd(stop));
  if (!sig_fd.Valid())
    Fatal(Join("httpsocket: signalfd: ", Error{ErrnoText(errno)}));
  Result<UniqueFd> listener = ListenTcp(static_cast<uint16_t>(kHttpServePort));
  if (!listener) {
    Fatal("httpsocket: can't listen on TCP port " +
          std::to_string(kHttpServePort));
  }
  const Paths paths = FixedPaths();
  if (Result<void> w = WritePidFile(paths.HttpPidPath()); !w)
    Fatal(Join("httpsocket: ", w.error()));
  LogLimiter log("httpsocket: ");
  Result<void> served =
      ServeFiles(listener->Get(), sig_fd.Get(), paths.CacheDir, log);
  RemoveOwnPidFile(paths.HttpPidPath());
  if (!served) {
    LogLine(Join("httpsocket: ", served.error()));
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace vorlets

int main(int argc, char** argv) {
  if (vorlets::AnswersHelp(argc, argv,
                           "usage: httpsocket (no arguments): the LAN file "
                           "server of the package cache, started by vorlets "
                           "serve init; see vorlets-sharing(8)")) {
    return 0;
  }
  return vorlets::serve();
}
