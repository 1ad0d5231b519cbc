// The discovery responder of the sharing service. It listens on UDP 1333
// (broadcasts included) for "Q:<file>" and answers the query's source with
// "H:<file>:<port>", the port of the file server, for a file that the file
// server can hand out: a regular file directly in the package cache, or one
// on its way into it (a download of this machine's program, or a fetch of
// this service's own).
//
// A query for a file that nobody holds but this machine's package index
// lists makes the services of the LAN elect one of them to fetch it from
// the index's mirror (election.h, lan_fetch.h); the winner answers the
// queries it has heard as soon as its fetch has begun. service.conf in the
// state directory can switch that off (fetch_config.h). Any other datagram
// is ignored. SIGTERM or SIGINT removes the PID file and ends the process
// with status 0.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/build_config.h"
#include "base/log.h"
#include "base/partial_download.h"
#include "base/paths.h"
#include "common/cache_file.h"
#include "common/log_limiter.h"
#include "common/pid_file.h"
#include "common/stop_signals.h"
#include "common/usage.h"
#include "net/lan_discovery.h"
#include "net/udp_socket.h"
#include "store/sqlite.h"
#include "udpsocket/election.h"
#include "udpsocket/fetch_budget.h"
#include "udpsocket/fetch_config.h"
#include "udpsocket/fetch_quota.h"
#include "udpsocket/index_files.h"
#include "udpsocket/lan_fetch.h"

namespace vorlets {
namespace {

// Queries longer than a datagram of the discovery exchange are not read.
constexpr size_t kMaxQuery = 1500;
// Room for the queries of many runs at once.
constexpr int kQueryBurstBuffer = 4 << 20;
// How long the list of this machine's addresses is taken as it stands.
constexpr std::chrono::seconds kInterfacesAge{1};

uint32_t hostOrder(const Ipv4Bytes& ip) {
  return (uint32_t{ip[0]} << 24) | (uint32_t{ip[1]} << 16) |
         (uint32_t{ip[2]} << 8) | uint32_t{ip[3]};
}

class Responder {
 public:
  Responder(UdpSocket& sock, LogLimiter& log, const Paths& paths)
      : sock_(sock),
        log_(log),
        paths_(paths),
        index_(paths.IndexPath()),
        quota_(paths.CacheDir, paths.StateDir),
        fetcher_(paths.CacheDir, log, FetchLimits{quota_, budget_, failed_}) {}

  void OnDatagram(const Datagram& d);
  // Closes the elections whose time is up and starts the won fetches.
  void Decide();
  // Milliseconds until Decide has something to do, a second at most.
  int PollTimeout();
  LanFetcher& Fetcher() { return fetcher_; }

 private:
  void OnQuery(std::string_view name, const UdpAddress& from);
  void OnServiceDatagram(char kind, std::string_view name,
                         const UdpAddress& from);
  // "N:<sha256>:<file>": the sender's fetch of the file failed.
  void OnFailedElsewhere(std::string_view rest, const UdpAddress& from);
  bool Holds(std::string_view name);
  void Answer(std::string_view name, const UdpAddress& to);
  // What a fetch of `name` would be, when this service may fetch it now.
  std::optional<FetchOrder> Fetchable(const std::string& name, bool claiming);
  void Broadcast(const std::string& text);
  void RefreshInterfaces();
  // This machine's address on the network of `peer`.
  uint32_t OwnAddressFor(const Ipv4Bytes& peer);
  bool IsOwnAddress(const Ipv4Bytes& ip);
  // Tells the quota which files of the cache this machine has installed.
  void RefreshInstalled();

  UdpSocket& sock_;
  LogLimiter& log_;
  const Paths& paths_;
  IndexFiles index_;
  FetchQuota quota_;
  HourlyBudget budget_;
  FailedFetches failed_;
  // Declared after what it uses: its threads are joined first.
  LanFetcher fetcher_;
  uint64_t installed_generation_ = 0;
  std::optional<struct stat> installed_stat_;
  Elections elections_;
  std::vector<NetInterface> interfaces_;
  std::optional<ElectionClock::time_point> interfaces_at_;
};

void Responder::OnDatagram(const Datagram& d) {
  std::string_view text = d.Data;
  if (text.size() > kMaxQuery || text.size() < 2 || text[1] != ':') return;
  if (text[0] == 'N') {
    OnFailedElsewhere(text.substr(2), d.From);
    return;
  }
  std::string_view name = text.substr(2);
  if (!IsServableName(name)) return;
  if (text[0] == 'Q') {
    OnQuery(name, d.From);
  } else if (text[0] == 'F' || text[0] == 'O') {
    OnServiceDatagram(text[0], name, d.From);
  }
}

void Responder::OnQuery(std::string_view name, const UdpAddress& from) {
  if (Holds(name)) {
    Answer(name, from);
    return;
  }
  const std::string file(name);
  ElectionClock::time_point now = ElectionClock::now();
  if (elections_.Pending(file, now)) {
    // Joins the open election (a lost one keeps it out for a while).
    (void)elections_.OnQuery(file, 0, from, now);
    return;
  }
  if (!Fetchable(file, /*claiming=*/true)) return;
  if (elections_.OnQuery(file, OwnAddressFor(from.IP), from, now)) {
    Broadcast("F:" + file);
  }
}

void Responder::OnServiceDatagram(char kind, std::string_view name,
                                  const UdpAddress& from) {
  // Services speak from the discovery port; this one's own broadcasts come
  // back to it too.
  if (from.Port != kDiscoveryPort || IsOwnAddress(from.IP)) return;
  const std::string file(name);
  if (kind == 'O') {
    elections_.OnHeld(file);
    return;
  }
  if (Holds(name)) {
    Result<void> sent =
        sock_.SendTo(UdpAddress{from.IP, kDiscoveryPort}, "O:" + file);
    if (!sent) log_.Log(sent.error().Message);
    return;
  }
  if (std::optional<IndexedFile> entry = index_.Find(file);
      entry && failed_.HasFailed(file, entry->Hash, index_.Generation())) {
    Result<void> sent = sock_.SendTo(UdpAddress{from.IP, kDiscoveryPort},
                                     "N:" + entry->Hash + ":" + file);
    if (!sent) log_.Log(sent.error().Message);
    return;
  }
  elections_.OnClaim(file, hostOrder(from.IP), ElectionClock::now());
}

void Responder::OnFailedElsewhere(std::string_view rest,
                                  const UdpAddress& from) {
  if (from.Port != kDiscoveryPort || IsOwnAddress(from.IP)) return;
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view hash = rest.substr(0, colon);
  std::string_view name = rest.substr(colon + 1);
  if (!IsServableName(name)) return;
  const std::string file(name);
  // Only for the archive this index describes: another index may list
  // another build under the name.
  std::optional<IndexedFile> entry = index_.Find(file);
  if (entry && entry->Hash == hash) elections_.OnHeld(file);
}

bool Responder::Holds(std::string_view name) {
  return OpenCachedFile(paths_.CacheDir, name).has_value() ||
         OpenPartialFile(paths_.CacheDir, name).has_value();
}

void Responder::Answer(std::string_view name, const UdpAddress& to) {
  // A use of the file: the quota removes the least recently used first.
  NoteUsed(paths_.CacheDir, name);
  std::string answer =
      "H:" + std::string(name) + ":" + std::to_string(kHttpServePort);
  Result<void> sent = sock_.SendTo(to, answer);
  if (!sent) log_.Log(sent.error().Message);
}

std::optional<FetchOrder> Responder::Fetchable(const std::string& name,
                                               bool claiming) {
  // A claim is made only for what could be queued if every open election
  // were won, so that a winner never leaves a file unfetched for lack of
  // room in its queue (the others have dropped it). Likewise a service
  // whose budget or quota would refuse the file does not stand, so that
  // another one can win.
  size_t taken = fetcher_.Active() + (claiming ? elections_.Open() : 0);
  if (taken >= kMaxQueued || fetcher_.Busy(name)) return std::nullopt;
  std::optional<IndexedFile> entry = index_.Find(name);
  if (!entry) return std::nullopt;
  if (failed_.HasFailed(name, entry->Hash, index_.Generation()))
    return std::nullopt;
  std::vector<std::string> complaints;
  FetchConfig config = ReadFetchConfig(paths_.ServiceConfigPath(), complaints);
  for (const std::string& c : complaints) log_.Log(c);
  if (!config.FetchForLan) return std::nullopt;
  if (!RoomFor(paths_.CacheDir, 0)) return std::nullopt;
  uint64_t per_hour =
      config.PerHourBytes.value_or(4 * quota_.Limit(config.CacheBytes));
  if (!budget_.Stands(per_hour, BudgetClock::now())) return std::nullopt;
  RefreshInstalled();
  if (!quota_.MakeRoom(0, config.CacheBytes)) return std::nullopt;
  return FetchOrder{.Name = name,
                    .Hash = entry->Hash,
                    .Urls = entry->Urls,
                    .MaxBytes = config.MaxBytes,
                    .CacheBytes = config.CacheBytes,
                    .PerHourBytes = per_hour,
                    .Generation = index_.Generation()};
}

void Responder::RefreshInstalled() {
  struct stat st {};
  const std::string path = paths_.InstalledPath();
  bool present = ::stat(path.c_str(), &st) == 0;
  bool same =
      installed_generation_ == index_.Generation() &&
      installed_stat_.has_value() == present &&
      (!present || (installed_stat_->st_ino == st.st_ino &&
                    installed_stat_->st_size == st.st_size &&
                    installed_stat_->st_mtim.tv_sec == st.st_mtim.tv_sec &&
                    installed_stat_->st_mtim.tv_nsec == st.st_mtim.tv_nsec));
  if (same) return;
  std::vector<std::string> realnames;
  if (present) {
    Database db(path, OpenMode::kReadOnly);
    Rows rows(db, "SELECT realname FROM packages", {});
    for (;;) {
      Result<bool> more = rows.Next();
      // Busy or broken: tried again at the next look.
      if (!more) return;
      if (!*more) break;
      if (Result<std::string> r = rows.Text(0); r) realnames.push_back(*r);
    }
  }
  std::vector<std::string> files = index_.FilesOf(realnames);
  quota_.SetInstalled(std::set<std::string>(files.begin(), files.end()));
  installed_generation_ = index_.Generation();
  installed_stat_.reset();
  if (present) installed_stat_ = st;
}

void Responder::Decide() {
  for (Elections::Won& won : elections_.Decide(ElectionClock::now())) {
    if (!Holds(won.Name)) {
      std::optional<FetchOrder> order = Fetchable(won.Name, /*claiming=*/false);
      if (!order) continue;
      if (Result<void> r = fetcher_.Start(std::move(*order)); !r) {
        log_.Log("can't fetch " + won.Name + ": " + r.error().Message);
        continue;
      }
    }
    for (const UdpAddress& to : won.Waiting) Answer(won.Name, to);
  }
}

int Responder::PollTimeout() {
  std::optional<ElectionClock::time_point> next = elections_.NextDecision();
  if (!next) return 1000;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  *next - ElectionClock::now())
                  .count();
  return static_cast<int>(std::clamp<int64_t>(left + 1, 0, 1000));
}

void Responder::RefreshInterfaces() {
  ElectionClock::time_point now = ElectionClock::now();
  if (interfaces_at_ && now - *interfaces_at_ < kInterfacesAge) return;
  interfaces_ = ListInterfaces();
  interfaces_at_ = now;
}

void Responder::Broadcast(const std::string& text) {
  RefreshInterfaces();
  for (const NetInterface& iface : interfaces_) {
    if (!iface.Up || iface.Loopback) continue;
    for (const InterfaceAddress& a : iface.Addresses) {
      UdpAddress to{broadcastAddr(a.IP, a.Mask), kDiscoveryPort};
      Result<void> sent = sock_.SendTo(to, text);
      if (!sent) log_.Log(sent.error().Message);
    }
  }
}

uint32_t Responder::OwnAddressFor(const Ipv4Bytes& peer) {
  RefreshInterfaces();
  std::optional<uint32_t> any;
  for (const NetInterface& iface : interfaces_) {
    if (!iface.Up || iface.Loopback) continue;
    for (const InterfaceAddress& a : iface.Addresses) {
      uint32_t mask = hostOrder(a.Mask);
      if ((hostOrder(a.IP) & mask) == (hostOrder(peer) & mask))
        return hostOrder(a.IP);
      if (!any) any = hostOrder(a.IP);
    }
  }
  // No address of that network: the highest, which never wins.
  return any.value_or(UINT32_MAX);
}

bool Responder::IsOwnAddress(const Ipv4Bytes& ip) {
  RefreshInterfaces();
  for (const NetInterface& iface : interfaces_) {
    for (const InterfaceAddress& a : iface.Addresses) {
      if (a.IP == ip) return true;
    }
  }
  return false;
}

int serve() {
  // The quota takes a lease on a file for the moment it removes it; an
  // open that breaks the lease must not end the service.
  (void)std::signal(SIGIO, SIG_IGN);
  sigset_t stop = BlockStopSignals();
  int sig_fd = StopSignalFd(stop);
  if (sig_fd < 0) Fatal(Join("udpsocket: signalfd: ", Error{ErrnoText(errno)}));
  // Broadcasts: the claims of the election.
  Result<UdpSocket> sock = UdpSocket::Open(kDiscoveryPort, /*broadcast=*/true);
  if (!sock) Fatal(Join("udpsocket: ", sock.error()));
  // A run asks for all of its files at once, and a LAN of machines may run
  // at once: room for the burst.
  if (Result<void> r = sock->SetReceiveBuffer(kQueryBurstBuffer); !r) {
    LogLine(Join("udpsocket: ", r.error()));
  } else if (Result<int> got = sock->ReceiveBuffer();
             got && *got < kQueryBurstBuffer) {
    LogLine("udpsocket: the receive buffer is " + std::to_string(*got) +
            " bytes, not " + std::to_string(kQueryBurstBuffer) +
            ": the system caps it (sysctl net.core.rmem_max)");
  }
  const Paths paths = FixedPaths();
  if (Result<void> w = WritePidFile(paths.UdpPidPath()); !w)
    Fatal(Join("udpsocket: ", w.error()));

  // A spoofed source can make every answer fail; those failures are logged
  // at most once a second.
  LogLimiter log("udpsocket: ");
  // The hidden files of fetches whose writer is gone: left by an earlier
  // life of the service that was killed, or that ended while a fetch still
  // waited for its mirror.
  RemoveAbandonedPartials(paths.CacheDir, PartialKind::kFetch);
  Responder responder(*sock, log, paths);
  int status = 0;
  for (;;) {
    pollfd fds[2] = {{sig_fd, POLLIN, 0}, {sock->Fd(), POLLIN, 0}};
    int ready = ::poll(fds, 2, responder.PollTimeout());
    int poll_err = errno;
    log.Flush();
    if (ready < 0) {
      if (poll_err == EINTR) continue;
      LogLine(Join("udpsocket: poll: ", Error{ErrnoText(poll_err)}));
      status = 1;
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      // One byte more than the largest query, so that a longer one is seen
      // as such and dropped instead of being answered for a cut name.
      Result<Datagram> d = sock->Receive(kMaxQuery + 1);
      if (d) responder.OnDatagram(*d);
    }
    responder.Decide();
  }
  RemoveOwnPidFile(paths.UdpPidPath());
  // A fetch still waiting for its mirror after that is cut off with the
  // process; its requesters see a failed source.
  if (Result<void> stopped = responder.Fetcher().Stop(3); !stopped) {
    LogLine(Join("udpsocket: ending without waiting for the fetches: ",
                 stopped.error()));
    std::_Exit(status);
  }
  return status;
}

}  // namespace
}  // namespace vorlets

int main(int argc, char** argv) {
  if (vorlets::AnswersHelp(
          argc, argv,
          "usage: udpsocket (no arguments): the LAN discovery responder on UDP "
          "port 1333, started by vorlets serve init; see vorlets-sharing(8)")) {
    return 0;
  }
  return vorlets::serve();
}
