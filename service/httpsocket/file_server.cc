#include "httpsocket/file_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>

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

namespace vorlets {
namespace {

using Clock = std::chrono::steady_clock;

constexpr Clock::duration kSweepInterval = std::chrono::milliseconds(250);
// One sendfile call hands the kernel at most this much; it takes what fits
// in the socket's send buffer.
constexpr size_t kSendfileChunk = size_t{16} << 20;
// How often a file on its way is looked at while connections wait for its
// next bytes.
constexpr int kGrowingPollMs = 10;
// The request buffer starts this small and grows, up to one byte over the
// longest head, only for a client that sends more.
constexpr size_t kInitialInput = 1024;

enum class Phase { kHead, kSend, kLinger };

struct Connection {
  UniqueFd Sock;
  uint32_t Address = 0;
  std::string Peer;
  Phase At = Phase::kHead;
  std::unique_ptr<char[]> In;
  size_t InCap = 0;
  size_t InLen = 0;
  Clock::time_point PhaseStart;
  Clock::time_point LastProgress;
  RequestHead Request;
  // The answer: its head, then (for GET of a file) the file's bytes.
  std::string Out;
  size_t OutSent = 0;
  UniqueFd File;
  std::string FilePath;
  off_t FileOffset = 0;
  off_t FileSize = 0;
  bool KeepAlive = false;
  // The client has shut its side down after what is buffered.
  bool InputEnded = false;
  // An answer was sent on it.
  bool Served = false;
  // Bytes handed to the kernel and, of those, acknowledged by the client.
  uint64_t Sent = 0;
  uint64_t Acked = 0;
  // The file is still on its way into the cache (base/partial_download.h):
  // its bytes are sent as they land.
  bool Growing = false;
  // The answer's head waits until the writer's source has answered.
  bool HeadPending = false;
  bool HeadOnly = false;
  // The length the writer's source declared, -1 for none.
  int64_t Declared = -1;
  std::string Name;
  // All that has landed is sent; the connection waits for more.
  bool Starving = false;
  // The writer has said the file is whole: its size is final, nothing
  // needs asking again (where the file system keeps no attributes, its name
  // may meanwhile be taken by another copy).
  bool WriterDone = false;
  // Its place among the connections not being answered (waiting for a
  // request head, or lingering after the answer).
  std::list<int>::iterator WaitingAt;
  bool Waiting = false;
};

const char* statusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

const char* statusBody(int status) {
  switch (status) {
    case 400:
      return "bad request\n";
    case 404:
      return "not found\n";
    case 405:
      return "method not allowed\n";
    case 414:
      return "request line too long\n";
    case 431:
      return "request header fields too large\n";
    case 505:
      return "HTTP version not supported\n";
    default:
      return "error\n";
  }
}

std::string httpDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// A `length` of -1 declares none: the body then ends with the connection.
std::string responseHead(int status, bool keep_alive, int64_t length,
                         const char* type, bool allow) {
  std::string h =
      "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) + "\r\n";
  if (!keep_alive || length < 0) h += "Connection: close\r\n";
  if (allow) h += "Allow: GET, HEAD\r\n";
  if (length >= 0) h += "Content-Length: " + std::to_string(length) + "\r\n";
  h += std::string("Content-Type: ") + type + "\r\n";
  h += "Date: " + httpDate() + "\r\n\r\n";
  return h;
}

std::string notFound(bool keep_alive, bool head_only) {
  const char* body = statusBody(404);
  std::string out =
      responseHead(404, keep_alive, static_cast<int64_t>(std::strlen(body)),
                   "text/plain", false);
  if (!head_only) out += body;
  return out;
}

// Takes the client's acknowledgements into account: true when it has
// taken bytes since the last call.
bool refreshAcked(int fd, Connection& c) {
  int unacked = 0;
  if (::ioctl(fd, SIOCOUTQ, &unacked) != 0 || unacked < 0) return false;
  uint64_t acked = c.Sent - static_cast<uint64_t>(unacked);
  if (acked <= c.Acked) return false;
  c.Acked = acked;
  return true;
}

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
  void AcceptAll();
  void OnReady(Connection& c, uint32_t events);
  // Reads what the socket has into the connection's buffer; false when the
  // connection was closed.
  bool ReadInput(Connection& c);
  // Moves the connection on with what is buffered; false when closed.
  bool Advance(Connection& c);
  void StartAnswer(Connection& c);
  void Refuse(Connection& c, int status);
  void StartSend(Connection& c);
  // Sends what the socket takes. False when the connection was closed; a
  // complete answer leaves it reading the next request (kHead) or lingering.
  bool SendOutput(Connection& c);
  // Sets the head of a file on its way once the writer's source has
  // answered (or a 404 when the writer gave up first); false while it
  // still waits.
  bool GrowingHead(Connection& c);
  // Sends what has landed of a file on its way; false when the connection
  // was closed. At the end of the file the answer is complete.
  bool SendGrowing(Connection& c);
  void Starve(Connection& c);
  void PumpStarving();
  // The answer has gone out whole: the next request or the end.
  bool AnswerDone(Connection& c);
  void Linger(Connection& c);
  void Sweep(Clock::time_point now);
  // The connection waits for a request head from now on, or no longer.
  void StartWaiting(Connection& c);
  void StopWaiting(Connection& c);
  // Closes the connection that has waited longest for a request head, to
  // make room for a new one; false when none is waiting.
  bool EvictOldestWaiting();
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
  // Connections in kHead, longest wait first.
  std::list<int> waiting_;
  // Connections waiting for more of a file on its way.
  std::unordered_set<int> starving_;
  // Request bodies are read into this and dropped.
  std::unique_ptr<char[]> drain_{new char[kMaxRequestHead]};
};

void Server::Watch(int fd, uint32_t events, int op) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  (void)::epoll_ctl(epoll_.Get(), op, fd, &ev);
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
    if (static_cast<int>(conns_.size()) >= max_connections_ &&
        !EvictOldestWaiting()) {
      log_.Log(std::string("connection from ") + ip + " refused: server full");
      continue;
    }
    ++per_address_[address];
    auto c = std::make_unique<Connection>();
    c->Sock = std::move(sock);
    c->Address = address;
    c->Peer = ip;
    c->PhaseStart = c->LastProgress = Clock::now();
    Watch(fd, EPOLLIN, EPOLL_CTL_ADD);
    Connection& added = *conns_.emplace(fd, std::move(c)).first->second;
    StartWaiting(added);
  }
}

void Server::OnReady(Connection& c, uint32_t events) {
  // A connection waiting for more of a file on its way asks for no events;
  // an error or hang-up still comes, and would come again at every wait
  // until the writer adds bytes: the client has gone, so has the
  // connection.
  if (c.Starving && (events & (EPOLLERR | EPOLLHUP)) != 0) {
    Close(c);
    return;
  }
  // An answer that is complete on a connection kept alive goes on with the
  // requests the client has sent meanwhile.
  if (c.At == Phase::kSend && (!SendOutput(c) || c.At != Phase::kHead)) return;
  if (c.At == Phase::kLinger) {
    for (;;) {
      ssize_t n = ::recv(c.Sock.Get(), drain_.get(), kMaxRequestHead, 0);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      Close(c);
      return;
    }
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
      c.LastProgress = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    // A client that has sent its request and shut its side down still
    // gets the answer; the connection ends after it.
    if (n == 0 && c.At == Phase::kHead && c.InLen > 0) {
      c.InputEnded = true;
      return true;
    }
    Close(c);
    return false;
  }
}

bool Server::Advance(Connection& c) {
  for (;;) {
    if (c.At != Phase::kHead) return true;
    std::string_view buffered(c.InLen > 0 ? c.In.get() : "", c.InLen);
    std::expected<size_t, Refusal> end = FindHeadEnd(buffered);
    if (!end) {
      Refuse(c, end.error().Status);
      return c.At != Phase::kSend || SendOutput(c);
    }
    if (*end == 0) {
      if (!c.InputEnded) return true;
      Close(c);
      return false;
    }
    // A whole request: from here on the connection is never evicted.
    StopWaiting(c);
    std::expected<RequestHead, Refusal> head =
        ParseRequestHead(buffered.substr(0, *end));
    std::memmove(c.In.get(), c.In.get() + *end, c.InLen - *end);
    c.InLen -= *end;
    if (!head) {
      Refuse(c, head.error().Status);
      return c.At != Phase::kSend || SendOutput(c);
    }
    c.Request = std::move(*head);
    // No body is read: a request that carries one is refused at once, so
    // no client holds a connection by trickling one in.
    if (c.Request.CarriesBody) {
      bool known = c.Request.Method == "GET" || c.Request.Method == "HEAD";
      Refuse(c, known ? 400 : 405);
      return c.At != Phase::kSend || SendOutput(c);
    }
    StartAnswer(c);
    if (!SendOutput(c)) return false;
    if (c.At != Phase::kHead) return true;
  }
}

void Server::StartAnswer(Connection& c) {
  const RequestHead& r = c.Request;
  c.KeepAlive = r.KeepAlive && !c.InputEnded;
  bool head_only = r.Method == "HEAD";
  if (r.Method != "GET" && !head_only) {
    const char* body = statusBody(405);
    c.Out = responseHead(405, c.KeepAlive,
                         static_cast<int64_t>(std::strlen(body)), "text/plain",
                         /*allow=*/true) +
            body;
    StartSend(c);
    return;
  }
  std::string name = RequestedName(r.Target);
  Result<CachedFile> file = OpenCachedFile(cache_dir_, name);
  if (!file) {
    // Not in the cache yet, but maybe on its way.
    Result<PartialFile> partial = OpenPartialFile(cache_dir_, name);
    if (partial) {
      c.Out.clear();
      c.File = std::move(partial->Fd);
      c.FilePath = cache_dir_ + "/" + PartialName(name, partial->Kind);
      c.FileOffset = 0;
      c.Name = name;
      c.Growing = true;
      c.HeadPending = true;
      c.HeadOnly = head_only;
      StartSend(c);
      return;
    }
    c.Out = notFound(c.KeepAlive, head_only);
    StartSend(c);
    return;
  }
  c.Out = responseHead(200, c.KeepAlive, file->Size, "application/octet-stream",
                       false);
  if (!head_only) {
    c.File = std::move(file->Fd);
    c.FilePath = cache_dir_ + "/" + name;
    c.FileOffset = 0;
    c.FileSize = static_cast<off_t>(file->Size);
  }
  StartSend(c);
}

void Server::Refuse(Connection& c, int status) {
  if (status == 0) {
    // No answer, but the end of the connection is made the same way.
    Linger(c);
    return;
  }
  log_.Log("request from " + c.Peer + " refused with " +
           std::to_string(status));
  const char* body = statusBody(status);
  c.KeepAlive = false;
  c.InLen = 0;
  c.Out = responseHead(status, false, static_cast<int64_t>(std::strlen(body)),
                       "text/plain", /*allow=*/status == 405) +
          body;
  StartSend(c);
}

void Server::StartSend(Connection& c) {
  StopWaiting(c);
  c.At = Phase::kSend;
  c.OutSent = 0;
  c.LastProgress = Clock::now();
  Watch(c.Sock.Get(), EPOLLOUT, EPOLL_CTL_MOD);
}

bool Server::GrowingHead(Connection& c) {
  PartialState state = ReadPartialState(c.File.Get());
  struct stat st {};
  if (::fstat(c.File.Get(), &st) != 0) st.st_size = 0;
  bool done = state.Done || (!state.WriterAlive &&
                             StandsUnder(cache_dir_, c.Name, c.File.Get()));
  if (!state.WriterAlive && !done) {
    // Given up before its source answered: as if it had never been here.
    c.Growing = false;
    c.HeadPending = false;
    (void)c.File.Reset();
    c.Out = notFound(c.KeepAlive, c.HeadOnly);
    return true;
  }
  if (!state.Declared && st.st_size == 0 && !done) return false;
  c.WriterDone = done;
  c.Declared = state.Declared.value_or(-1);
  if (c.Declared < 0 && done) c.Declared = st.st_size;
  // Without a length the end of the body is the end of the connection.
  if (c.Declared < 0) c.KeepAlive = false;
  c.Out = responseHead(200, c.KeepAlive, c.Declared, "application/octet-stream",
                       false);
  c.OutSent = 0;
  c.HeadPending = false;
  if (c.HeadOnly) {
    c.Growing = false;
    (void)c.File.Reset();
  }
  return true;
}

bool Server::SendOutput(Connection& c) {
  int fd = c.Sock.Get();
  if (c.Growing && c.HeadPending && !GrowingHead(c)) {
    Starve(c);
    return true;
  }
  while (c.OutSent < c.Out.size()) {
    int flags = MSG_NOSIGNAL | (c.File.Valid() ? MSG_MORE : 0);
    ssize_t n =
        ::send(fd, c.Out.data() + c.OutSent, c.Out.size() - c.OutSent, flags);
    if (n > 0) {
      c.OutSent += static_cast<size_t>(n);
      c.Sent += static_cast<uint64_t>(n);
      c.LastProgress = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    log_.Log("send to " + c.Peer + ": " + ErrnoText(errno));
    Close(c);
    return false;
  }
  if (c.Growing) return SendGrowing(c);
  while (c.File.Valid() && c.FileOffset < c.FileSize) {
    size_t want = std::min<uint64_t>(kSendfileChunk, c.FileSize - c.FileOffset);
    ssize_t n = ::sendfile(fd, c.File.Get(), &c.FileOffset, want);
    if (n > 0) {
      c.Sent += static_cast<uint64_t>(n);
      c.LastProgress = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    if (n == 0) {
      log_.Log(c.FilePath + " shrank to " + std::to_string(c.FileOffset) +
               " bytes while being sent to " + c.Peer);
    } else {
      log_.Log("send to " + c.Peer + ": " + ErrnoText(errno));
    }
    Close(c);
    return false;
  }
  return AnswerDone(c);
}

bool Server::SendGrowing(Connection& c) {
  int fd = c.Sock.Get();
  for (;;) {
    // The writer's word first, then the size: once it says the file is
    // whole, the size read after is the final one.
    PartialState state;
    if (!c.WriterDone) {
      state = ReadPartialState(c.File.Get());
      c.WriterDone =
          state.Done ||
          (!state.WriterAlive && StandsUnder(cache_dir_, c.Name, c.File.Get()));
    }
    bool done = c.WriterDone;
    struct stat st {};
    if (::fstat(c.File.Get(), &st) != 0) {
      log_.Log("stat " + c.FilePath + ": " + ErrnoText(errno));
      Reset(c);
      return false;
    }
    off_t size = st.st_size;
    bool broken = !done && !state.WriterAlive;
    off_t limit = size;
    if (c.Declared >= 0) {
      if (size > c.Declared || (done && size != c.Declared)) broken = true;
      // The last byte waits for the writer's verdict.
      if (!done && limit >= c.Declared) limit = c.Declared - 1;
    }
    if (broken) {
      log_.Log(c.FilePath + " was given up at " + std::to_string(size) +
               " bytes while being sent to " + c.Peer);
      Reset(c);
      return false;
    }
    if (c.FileOffset < limit) {
      if (c.Starving) {
        starving_.erase(fd);
        c.Starving = false;
        Watch(fd, EPOLLOUT, EPOLL_CTL_MOD);
      }
      size_t want = std::min<uint64_t>(kSendfileChunk, limit - c.FileOffset);
      ssize_t n = ::sendfile(fd, c.File.Get(), &c.FileOffset, want);
      if (n > 0) {
        c.Sent += static_cast<uint64_t>(n);
        c.LastProgress = Clock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      log_.Log("send to " + c.Peer + ": " + ErrnoText(n == 0 ? EIO : errno));
      Close(c);
      return false;
    }
    if (done) {
      c.Growing = false;
      if (c.Starving) {
        starving_.erase(fd);
        c.Starving = false;
      }
      return AnswerDone(c);
    }
    Starve(c);
    return true;
  }
}

void Server::Starve(Connection& c) {
  if (c.Starving) return;
  c.Starving = true;
  starving_.insert(c.Sock.Get());
  // Nothing to write until more has landed; the poll looks again.
  Watch(c.Sock.Get(), 0, EPOLL_CTL_MOD);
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
    if (!SendOutput(c)) continue;
    if (c.At == Phase::kHead && ReadInput(c)) Advance(c);
  }
}

bool Server::AnswerDone(Connection& c) {
  int fd = c.Sock.Get();
  c.File.Reset();
  c.Served = true;
  c.Out.clear();
  c.OutSent = 0;
  if (!c.KeepAlive) {
    Linger(c);
    return true;
  }
  c.At = Phase::kHead;
  c.PhaseStart = c.LastProgress = Clock::now();
  StartWaiting(c);
  Watch(fd, EPOLLIN, EPOLL_CTL_MOD);
  return true;
}

void Server::Linger(Connection& c) {
  // Answered: it may make room for a new connection.
  StartWaiting(c);
  ::shutdown(c.Sock.Get(), SHUT_WR);
  c.At = Phase::kLinger;
  c.InLen = 0;
  c.PhaseStart = Clock::now();
  Watch(c.Sock.Get(), EPOLLIN, EPOLL_CTL_MOD);
}

void Server::Sweep(Clock::time_point now) {
  if (!accepting_) {
    Watch(listen_fd_, EPOLLIN, EPOLL_CTL_ADD);
    accepting_ = true;
  }
  std::vector<Connection*> expired;
  for (auto& [fd, c] : conns_) {
    switch (c->At) {
      case Phase::kHead:
        // The time counts from the end of the previous answer, however
        // slowly the client takes what is left of it: closing the socket
        // still delivers that, then the end.
        if (now - c->PhaseStart >= HeadDeadline()) {
          // A keep-alive connection left idle after its answers is no
          // failure.
          if (c->Served && c->InLen == 0) {
            expired.push_back(c.get());
            break;
          }
          log_.Log("connection from " + c->Peer +
                   " closed: no request within " +
                   std::to_string(HeadDeadline().count()) + " s");
          expired.push_back(c.get());
        }
        break;
      case Phase::kSend: {
        if (refreshAcked(fd, *c)) c->LastProgress = now;
        // Waiting for a file on its way is no stall of the client's: the
        // writer ends (and with it the wait) when its own source stalls.
        if (c->Starving) c->LastProgress = now;
        if (now - c->LastProgress >= IdleTimeout()) {
          log_.Log("connection from " + c->Peer + " closed: no progress for " +
                   std::to_string(IdleTimeout().count()) + " s");
          expired.push_back(c.get());
        }
        break;
      }
      case Phase::kLinger:
        if (now - c->PhaseStart >= kLingerTime) expired.push_back(c.get());
        break;
    }
  }
  for (Connection* c : expired) Close(*c);
}

void Server::StartWaiting(Connection& c) {
  if (c.Waiting) waiting_.erase(c.WaitingAt);
  c.WaitingAt = waiting_.insert(waiting_.end(), c.Sock.Get());
  c.Waiting = true;
}

void Server::StopWaiting(Connection& c) {
  if (!c.Waiting) return;
  waiting_.erase(c.WaitingAt);
  c.Waiting = false;
}

bool Server::EvictOldestWaiting() {
  if (waiting_.empty()) return false;
  auto it = conns_.find(waiting_.front());
  if (it == conns_.end()) {
    waiting_.pop_front();
    return false;
  }
  Connection& c = *it->second;
  if (c.At == Phase::kHead && !(c.Served && c.InLen == 0)) {
    log_.Log("connection from " + c.Peer +
             " closed: server full, no request yet");
  }
  Close(c);
  return true;
}

void Server::Close(Connection& c) {
  StopWaiting(c);
  if (c.Starving) starving_.erase(c.Sock.Get());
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
