// The discovery responder of the sharing service. It listens on UDP 1333
// (broadcasts included) for "Q:<file>" and answers the query's source with
// "H:<file>:<port>", the port of the file server, for a file that the file
// server can hand out: a regular file directly in the package cache. Any
// other datagram is ignored. SIGTERM or SIGINT removes the PID file and ends
// the process with status 0.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "base/build_config.h"
#include "base/log.h"
#include "base/paths.h"
#include "common/cache_file.h"
#include "common/log_limiter.h"
#include "common/pid_file.h"
#include "common/stop_signals.h"
#include "net/lan_discovery.h"
#include "net/udp_socket.h"

namespace vorlets {
namespace {

// Queries longer than a datagram of the discovery exchange are not read.
constexpr size_t kMaxQuery = 1500;

void answer(UdpSocket& sock, const Datagram& query, LogLimiter& log) {
  std::string_view text = query.Data;
  if (text.size() > kMaxQuery || !text.starts_with("Q:")) return;
  std::string_view name = text.substr(2);
  if (!OpenCachedFile(FixedPaths().CacheDir, name)) return;
  std::string answer =
      "H:" + std::string(name) + ":" + std::to_string(kHttpServePort);
  Result<void> sent = sock.SendTo(query.From, answer);
  if (!sent) log.Log(sent.error().Message);
}

int serve() {
  sigset_t stop = BlockStopSignals();
  int sig_fd = StopSignalFd(stop);
  if (sig_fd < 0) Fatal(Join("udpsocket: signalfd: ", Error{ErrnoText(errno)}));
  Result<UdpSocket> sock = UdpSocket::Open(kDiscoveryPort, /*broadcast=*/false);
  if (!sock) Fatal(Join("udpsocket: ", sock.error()));
  if (Result<void> w = WritePidFile(FixedPaths().UdpPidPath()); !w)
    Fatal(Join("udpsocket: ", w.error()));

  // A spoofed source can make every answer fail; those failures are logged
  // at most once a second.
  LogLimiter log("udpsocket: ");
  int status = 0;
  for (;;) {
    pollfd fds[2] = {{sig_fd, POLLIN, 0}, {sock->Fd(), POLLIN, 0}};
    int ready = ::poll(fds, 2, 1000);
    int poll_err = errno;
    log.Flush();
    if (ready < 0) {
      if (poll_err == EINTR) continue;
      LogLine(Join("udpsocket: poll: ", Error{ErrnoText(poll_err)}));
      status = 1;
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents == 0) continue;
    // One byte more than the largest query, so that a longer one is seen
    // as such and dropped instead of being answered for a cut name.
    Result<Datagram> d = sock->Receive(kMaxQuery + 1);
    if (d) answer(*sock, *d, log);
  }
  RemoveOwnPidFile(FixedPaths().UdpPidPath());
  return status;
}

}  // namespace
}  // namespace vorlets

int main() { return vorlets::serve(); }
