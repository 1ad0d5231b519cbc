#include "httpsocket/file_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/partial_download.h"
#include "common/cache_file.h"
#include "common/http_request.h"
#include "httpsocket/deadlines.h"
#include "httpsocket/response_text.h"
#include "httpsocket/send_answer.h"

namespace vorlets {
namespace {

using Clock = ServeClock;

constexpr Clock::duration kSweepInterval = std::chrono::milliseconds(250);
// How often a file on its way is looked at while connections wait for its
// next bytes.
constexpr int kGrowingPollMs = 10;
// The request buffer starts this small and grows, up to one byte over the
// longest head, only for a client that sends more.
constexpr size_t kInitialInput = 1024;

// Where a connection stands. Server::Enter is the one place that moves it,
// and keeps what follows from the state with it: the events it is watched
// for, its place among the connections not being answered (which the
// server may close to make room), and the set of those waiting for a file
// on its way.
//
//   accepted  -> kHead
//   kIdle     -> kHead    a byte of the next request has come
//   kHead     -> kSend    the head is whole: its answer (or refusal) starts
//   kHead     -> kLinger  a request line of a single word: no answer
//   kSend     -> kStarve  all that has landed of a file on its way is out
//   kStarve   -> kSend    more has landed
//   kSend, kStarve -> kIdle    answered, the connection is kept alive
//   kSend, kStarve -> kLinger  answered, the connection ends
// and from any state to closed (the client went, a deadline, eviction).
enum class State {
  // Kept alive after an answer; nothing of the next request yet. Closed
  // without a log line when the request deadline passes.
  kIdle,
  // Reading a request head, until the request deadline.
  kHead,
  // An answer goes out as fast as the client takes it, until the idle
  // timeout.
  kSend,
  // Waiting for more of a file on its way (looked at every
  // kGrowingPollMs); no events but errors are asked for.
  kStarve,
  // Answered with the output shut down: what the client still sends is
  // dropped until kLingerTime has passed.
  kLinger,
};

bool beingAnswered(State s) { return s == State::kSend || s == State::kStarve; }

uint32_t eventsOf(State s) {
  switch (s) {
    case State::kSend:
      return EPOLLOUT;
    case State::kStarve:
      return 0;
    case State::kIdle:
    case State::kHead:
    case State::kLinger:
      return EPOLLIN;
  }
  return EPOLLIN;
}

struct Connection {
  UniqueFd Sock;
  uint32_t Address = 0;
  std::string Peer;
  State At = State::kHead;
  // The start of the wait for a request head (kIdle, kHead) or of
  // lingering.
  Clock::time_point Since;
  std::unique_ptr<char[]> In;
  size_t InCap = 0;
  size_t InLen = 0;
  // The client has shut its side down after what is buffered.
  bool InputEnded = false;
  Answer Out;
  // The answer's file: its name in the cache (for the writer's word) and
  // its path (for the log).
  std::string Name;
  std::string FilePath;
  SendProgress Progress;
  // Its place among the connections not being answered.
  std::optional<std::list<int>::iterator> EvictAt;
};

// Grows the request buffer so that a read has room; false when it holds
// one byte over the longest head already.
bool makeRoom(Connection& c) {
  if (c.InLen < c.InCap) return true;
  if (c.InCap >= kMaxRequestHead + 1) return false;
  size_t cap =
      c.InCap == 0 ? kInitialInput : std::min(c.InCap * 2, kMaxRequestHead + 1);
  std::unique_ptr<char[]> grown(new char[cap]);
  if (c.InLen > 0) std::memcpy(grown.get(), c.In.get(), c.InLen);
  c.In = std::move(grown);
  c.InCap = cap;
  return true;
}

// The most connections the process holds: kMaxConnections, fewer when the
// limit on open files can't be raised that far. Each connection may hold a
// file besides its socket; a few descriptors stay for the listener, the
// epoll set and the log.
int connectionLimit() {
  constexpr rlim_t kSpare = 64;
  const rlim_t want = static_cast<rlim_t>(kMaxConnections) * 2 + kSpare;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return kMaxPerAddress;
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < want) {
    rlimit raised = lim;
    raised.rlim_cur =
        lim.rlim_max == RLIM_INFINITY ? want : std::min(want, lim.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  if (lim.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  rlim_t fit = lim.rlim_cur > kSpare + 2 ? (lim.rlim_cur - kSpare) / 2 : 1;
  return static_cast<int>(
      std::min<rlim_t>(fit, static_cast<rlim_t>(kMaxConnections)));
}

class Server {
 public:
  Server(int listen_fd, int stop_fd, const std::string& cache_dir,
         LogLimiter& log)
      : listen_fd_(listen_fd),
        stop_fd_(stop_fd),
        cache_dir_(cache_dir),
        log_(log),
        max_connections_(connectionLimit()) {}

  Result<void> Run();

 private:
  void Watch(int fd, uint32_t events, int op);
  void Enter(Connection& c, State to, Clock::time_point now);
  void AcceptAll();
  void OnReady(Connection& c, uint32_t events);
  // Reads what the socket has into the request buffer; false when the
  // connection was closed.
  bool ReadInput(Connection& c);
  // Answers the whole requests that are buffered; false when the
  // connection was closed.
  bool Advance(Connection& c);
  void StartAnswer(Connection& c, const RequestHead& r);
  void Refuse(Connection& c, int status);
  // Sends what the socket takes of the answer and moves the connection on
  // by the outcome; false when it was closed.
  bool Send(Connection& c);
  void PumpStarving();
  // Reads and drops what the client has sent; false when it has gone.
  bool DropInput(Connection& c);
  void Sweep(Clock::time_point now);
  // Closes the connection that has waited longest among those not being
  // answered, to make room for a new one; false when there is none.
  bool EvictOldest();
  void Close(Connection& c);
  // Ends the connection with a reset: a client that got part of a file
  // whose download failed can't take it for a whole answer.
  void Reset(Connection& c);

  int listen_fd_;
  int stop_fd_;
  const std::string& cache_dir_;
  LogLimiter& log_;
  const int max_connections_;
  UniqueFd epoll_;
  bool accepting_ = true;
  std::unordered_map<int, std::unique_ptr<Connection>> conns_;
  std::unordered_map<uint32_t, int> per_address_;
  // Connections not being answered, longest wait first.
  std::list<int> evictable_;
  // Connections in kStarve.
  std::unordered_set<int> starving_;
  // What a lingering connection still sends is read into this and dropped.
  std::unique_ptr<char[]> drain_{new char[kMaxRequestHead]};
};

void Server::Watch(int fd, uint32_t events, int op) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  (void)::epoll_ctl(epoll_.Get(), op, fd, &ev);
}

void Server::Enter(Connection& c, State to, Clock::time_point now) {
  const State from = c.At;
  const int fd = c.Sock.Get();
  c.At = to;
  if (from == State::kStarve && to != State::kStarve) starving_.erase(fd);
  if (to == State::kStarve) starving_.insert(fd);
  // A connection that starts to wait takes the last place among those not
  // being answered; one kept alive keeps its place when the next request
  // starts to come, since its request deadline runs on.
  if (!(from == State::kIdle && to == State::kHead)) {
    if (c.EvictAt) evictable_.erase(*c.EvictAt);
    c.EvictAt.reset();
    if (!beingAnswered(to)) c.EvictAt = evictable_.insert(evictable_.end(), fd);
  }
  if (to == State::kIdle || to == State::kLinger) c.Since = now;
  if (to == State::kSend && !beingAnswered(from)) c.Progress.Last = now;
  if (to == State::kLinger) {
    ::shutdown(fd, SHUT_WR);
    c.InLen = 0;
  }
  if (eventsOf(to) != eventsOf(from)) Watch(fd, eventsOf(to), EPOLL_CTL_MOD);
}

Result<void> Server::Run() {
  epoll_ = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_.Valid()) return SysFail("epoll_create1", errno);
  Watch(stop_fd_, EPOLLIN, EPOLL_CTL_ADD);
  Watch(listen_fd_, EPOLLIN, EPOLL_CTL_ADD);
  Clock::time_point last_sweep = Clock::now();
  epoll_event events[64];
  for (;;) {
    int timeout = starving_.empty() ? 250 : kGrowingPollMs;
    int n = ::epoll_wait(epoll_.Get(), events, 64, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysFail("epoll_wait", errno);
    }
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == stop_fd_) return {};
      if (fd == listen_fd_) {
        AcceptAll();
        continue;
      }
      auto it = conns_.find(fd);
      if (it != conns_.end()) OnReady(*it->second, events[i].events);
    }
    PumpStarving();
    Clock::time_point now = Clock::now();
    if (now - last_sweep >= kSweepInterval) {
      last_sweep = now;
      Sweep(now);
      log_.Flush();
    }
  }
}

void Server::AcceptAll() {
  for (;;) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
          errno == ENOMEM) {
        // Taken up again by the next sweep, when connections may have ended.
        log_.Log(std::string("accept: ") + ErrnoText(errno));
        Watch(listen_fd_, 0, EPOLL_CTL_DEL);
        accepting_ = false;
      }
      return;
    }
    UniqueFd sock(fd);
    char ip[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    uint32_t address = addr.sin_addr.s_addr;
    auto known = per_address_.find(address);
    if (known != per_address_.end() && known->second >= kMaxPerAddress) {
      log_.Log(std::string("connection from ") + ip + " refused: " +
               std::to_string(kMaxPerAddress) + " open from that address");
      continue;
    }
    if (static_cast<int>(conns_.size()) >= max_connections_ && !EvictOldest()) {
      log_.Log(std::string("connection from ") + ip + " refused: server full");
      continue;
    }
    ++per_address_[address];
    auto c = std::make_unique<Connection>();
    c->Sock = std::move(sock);
    c->Address = address;
    c->Peer = ip;
    c->Since = Clock::now();
    c->EvictAt = evictable_.insert(evictable_.end(), fd);
    Watch(fd, eventsOf(c->At), EPOLL_CTL_ADD);
    conns_.emplace(fd, std::move(c));
  }
}

void Server::OnReady(Connection& c, uint32_t events) {
  switch (c.At) {
    case State::kStarve:
      // It asks for no events; an error or hang-up still comes, and would
      // come again at every wait until the writer adds bytes: the client
      // has gone, so has the connection.
      if ((events & (EPOLLERR | EPOLLHUP)) != 0) Close(c);
      return;
    case State::kLinger:
      (void)DropInput(c);
      return;
    case State::kSend:
      // An answer that is complete on a connection kept alive goes on with
      // the requests the client has sent meanwhile.
      if (!Send(c) || c.At != State::kIdle) return;
      break;
    case State::kIdle:
    case State::kHead:
      break;
  }
  if (ReadInput(c)) Advance(c);
}

bool Server::ReadInput(Connection& c) {
  for (;;) {
    if (!makeRoom(c)) return true;
    ssize_t n =
        ::recv(c.Sock.Get(), c.In.get() + c.InLen, c.InCap - c.InLen, 0);
    if (n > 0) {
      c.InLen += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    // A client that has sent its request and shut its side down still
    // gets the answer; the connection ends after it.
    if (n == 0 && c.InLen > 0) {
      c.InputEnded = true;
      return true;
    }
    Close(c);
    return false;
  }
}

bool Server::Advance(Connection& c) {
  for (;;) {
    if (c.At != State::kIdle && c.At != State::kHead) return true;
    if (c.At == State::kIdle && c.InLen > 0)
      Enter(c, State::kHead, Clock::now());
    std::string_view buffered(c.InLen > 0 ? c.In.get() : "", c.InLen);
    std::expected<size_t, Refusal> end = FindHeadEnd(buffered);
    if (!end) {
      Refuse(c, end.error().Status);
      return c.At != State::kSend || Send(c);
    }
    if (*end == 0) {
      if (!c.InputEnded) return true;
      Close(c);
      return false;
    }
    std::expected<RequestHead, Refusal> head =
        ParseRequestHead(buffered.substr(0, *end));
    std::memmove(c.In.get(), c.In.get() + *end, c.InLen - *end);
    c.InLen -= *end;
    if (!head) {
      Refuse(c, head.error().Status);
    } else if (head->CarriesBody) {
      // No body is read: a request that carries one is refused at once, so
      // no client holds a connection by trickling one in.
      bool known = head->Method == "GET" || head->Method == "HEAD";
      Refuse(c, known ? 400 : 405);
    } else {
      StartAnswer(c, *head);
    }
    if (c.At == State::kSend && !Send(c)) return false;
  }
}

void Server::StartAnswer(Connection& c, const RequestHead& r) {
  bool keep_alive = r.KeepAlive && !c.InputEnded;
  bool head_only = r.Method == "HEAD";
  std::time_t when = std::time(nullptr);
  c.Name.clear();
  c.FilePath.clear();
  if (r.Method != "GET" && !head_only) {
    c.Out = TextOnly(TextAnswer(405, keep_alive, false, when), keep_alive);
  } else {
    std::string name = RequestedName(r.Target);
    if (Result<CachedFile> file = OpenCachedFile(cache_dir_, name)) {
      c.FilePath = cache_dir_ + "/" + name;
      c.Out = WholeFile(std::move(file->Fd), file->Size, keep_alive, head_only,
                        when);
    } else if (Result<PartialFile> partial =
                   OpenPartialFile(cache_dir_, name)) {
      // Not in the cache yet, but on its way.
      c.Name = name;
      c.FilePath = cache_dir_ + "/" + PartialName(name, partial->Kind);
      c.Out = FileOnItsWay(std::move(partial->Fd), keep_alive, head_only);
    } else {
      c.Out =
          TextOnly(TextAnswer(404, keep_alive, head_only, when), keep_alive);
    }
  }
  Enter(c, State::kSend, Clock::now());
}

void Server::Refuse(Connection& c, int status) {
  if (status == 0) {
    // No answer, but the end of the connection is made the same way.
    Enter(c, State::kLinger, Clock::now());
    return;
  }
  log_.Log("request from " + c.Peer + " refused with " +
           std::to_string(status));
  c.InLen = 0;
  c.Out = TextOnly(TextAnswer(status, false, false, std::time(nullptr)), false);
  Enter(c, State::kSend, Clock::now());
}

bool Server::Send(Connection& c) {
  const int file = c.Out.File.Get();
  AskWriter ask = [this, &c, file] {
    PartialState s = ReadPartialState(file);
    // Where the file system keeps no attributes, a writer gone without
    // its mark has still finished when the file stands under its name.
    bool done =
        s.Done || (!s.WriterAlive && StandsUnder(cache_dir_, c.Name, file));
    return WriterWord{s.WriterAlive, done, s.Declared};
  };
  Clock::time_point now = Clock::now();
  SendOutcome out = SendAnswer(c.Sock.Get(), c.Out, ask, c.Progress, now);
  switch (out.Step) {
    case SendStep::kBlocked:
      Enter(c, State::kSend, now);
      return true;
    case SendStep::kStarved:
      Enter(c, State::kStarve, now);
      return true;
    case SendStep::kDone:
      Enter(c, c.Out.KeepAlive ? State::kIdle : State::kLinger, now);
      c.Out = Answer{};
      return true;
    case SendStep::kShrank:
      log_.Log(c.FilePath + " shrank to " + std::to_string(out.Size) +
               " bytes while being sent to " + c.Peer);
      Close(c);
      return false;
    case SendStep::kGivenUp:
      if (out.Errno != 0) {
        log_.Log("stat " + c.FilePath + ": " + ErrnoText(out.Errno));
      } else {
        log_.Log(c.FilePath + " was given up at " + std::to_string(out.Size) +
                 " bytes while being sent to " + c.Peer);
      }
      Reset(c);
      return false;
    case SendStep::kFailed:
      log_.Log("send to " + c.Peer + ": " + ErrnoText(out.Errno));
      Close(c);
      return false;
  }
  return true;
}

void Server::PumpStarving() {
  if (starving_.empty()) return;
  std::vector<int> fds(starving_.begin(), starving_.end());
  for (int fd : fds) {
    auto it = conns_.find(fd);
    if (it == conns_.end()) {
      starving_.erase(fd);
      continue;
    }
    Connection& c = *it->second;
    if (!Send(c)) continue;
    if (c.At == State::kIdle && ReadInput(c)) Advance(c);
  }
}

bool Server::DropInput(Connection& c) {
  for (;;) {
    ssize_t n = ::recv(c.Sock.Get(), drain_.get(), kMaxRequestHead, 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    Close(c);
    return false;
  }
}

void Server::Sweep(Clock::time_point now) {
  if (!accepting_) {
    Watch(listen_fd_, EPOLLIN, EPOLL_CTL_ADD);
    accepting_ = true;
  }
  std::vector<Connection*> expired;
  for (auto& [fd, c] : conns_) {
    switch (c->At) {
      case State::kIdle:
        // A connection left idle after its answers is no failure. Closing
        // it still delivers what is left of the last answer, then the end.
        if (now - c->Since >= HeadDeadline()) expired.push_back(c.get());
        break;
      case State::kHead:
        if (now - c->Since >= HeadDeadline()) {
          log_.Log("connection from " + c->Peer +
                   " closed: no request within " +
                   std::to_string(HeadDeadline().count()) + " s");
          expired.push_back(c.get());
        }
        break;
      case State::kSend:
        (void)TookBytes(fd, c->Progress, now);
        if (now - c->Progress.Last >= IdleTimeout()) {
          log_.Log("connection from " + c->Peer + " closed: no progress for " +
                   std::to_string(IdleTimeout().count()) + " s");
          expired.push_back(c.get());
        }
        break;
      case State::kStarve:
        // Waiting for a file on its way is no stall of the client's: the
        // writer ends (and with it the wait) when its own source stalls.
        c->Progress.Last = now;
        break;
      case State::kLinger:
        if (now - c->Since >= kLingerTime) expired.push_back(c.get());
        break;
    }
  }
  for (Connection* c : expired) Close(*c);
}

bool Server::EvictOldest() {
  if (evictable_.empty()) return false;
  auto it = conns_.find(evictable_.front());
  if (it == conns_.end()) {
    evictable_.pop_front();
    return false;
  }
  Connection& c = *it->second;
  if (c.At == State::kHead) {
    log_.Log("connection from " + c.Peer +
             " closed: server full, no request yet");
  }
  // What a lingering client still sent would make the close a reset, and
  // a reset may lose the end of its answer.
  if (c.At == State::kLinger && !DropInput(c)) return true;
  Close(c);
  return true;
}

void Server::Close(Connection& c) {
  if (c.EvictAt) evictable_.erase(*c.EvictAt);
  if (c.At == State::kStarve) starving_.erase(c.Sock.Get());
  auto it = per_address_.find(c.Address);
  if (it != per_address_.end() && --it->second <= 0) per_address_.erase(it);
  // Closing the socket also takes it out of the epoll set.
  conns_.erase(c.Sock.Get());
}

void Server::Reset(Connection& c) {
  linger hard{1, 0};
  (void)::setsockopt(c.Sock.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  Close(c);
}

}  // namespace

Result<UniqueFd> ListenTcp(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return SysFail("socket", errno);
  int one = 1;
  (void)::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return SysFail("bind 0.0.0.0:" + std::to_string(port), errno);
  if (::listen(fd.Get(), SOMAXCONN) != 0) return SysFail("listen", errno);
  return fd;
}

Result<void> ServeFiles(int listen_fd, int stop_fd,
                        const std::string& cache_dir, LogLimiter& log) {
  Server server(listen_fd, stop_fd, cache_dir, log);
  return server.Run();
}

}  // namespace vorlets
