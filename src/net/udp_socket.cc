/*
 * Wraps the system's IPv4 datagram calls: Open makes a bound socket, the setters adjust it, and
 * SendTo and Receive move one datagram per call. Receive waits against the deadline that
 * SetReadDeadline stored, which stays in force for later calls until it is replaced.
 * ListInterfaces needs no socket; it supplies the address and mask pairs from which a caller can
 * work out where to broadcast.
 */
#include "net/udp_socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlets {

std::string DottedQuad(const Ipv4Bytes& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." +
         std::to_string(ip[2]) + "." + std::to_string(ip[3]);
}

std::string FormatUdpAddress(const UdpAddress& address) {
  return DottedQuad(address.IP) + ":" + std::to_string(address.Port);
}

namespace {

sockaddr_in toSockaddr(const UdpAddress& a) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(a.Port);
  std::memcpy(&sin.sin_addr, a.IP.data(), 4);
  return sin;
}

}  // namespace

Result<UdpSocket> UdpSocket::Open(uint16_t port, bool broadcast) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SysFail("socket", errno);
  // From here on sock owns the descriptor, so the error returns below close it.
  UdpSocket sock(fd);
  // Without SO_BROADCAST the system refuses a send to a broadcast address.
  if (broadcast) {
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
      return SysFail("setsockopt SO_BROADCAST", errno);
    }
  }
  UdpAddress any{{0, 0, 0, 0}, port};
  sockaddr_in sin = toSockaddr(any);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) {
    return SysFail("bind " + FormatUdpAddress(any), errno);
  }
  return sock;
}

Result<void> UdpSocket::SetTtl(int ttl) {
  if (::setsockopt(fd_.Get(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
    return SysFail("setsockopt IP_TTL", errno);
  }
  return {};
}

// Success doesn't prove that the whole size was granted, since Linux lowers a request above its
// limit silently; ReceiveBuffer tells what was kept.
Result<void> UdpSocket::SetReceiveBuffer(int bytes) {
  if (::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) !=
      0) {
    return SysFail("setsockopt SO_RCVBUF", errno);
  }
  return {};
}

Result<int> UdpSocket::ReceiveBuffer() const {
  int bytes = 0;
  socklen_t len = sizeof bytes;
  if (::getsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &bytes, &len) != 0) {
    return SysFail("getsockopt SO_RCVBUF", errno);
  }
  // The system reports twice the room asked for (it counts its own
  // bookkeeping too).
  return bytes / 2;
}

Result<void> UdpSocket::SendTo(const UdpAddress& to, std::string_view data) {
  sockaddr_in sin = toSockaddr(to);
  for (;;) {
    ssize_t n = ::sendto(fd_.Get(), data.data(), data.size(), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&sin), sizeof sin);
    // A datagram goes out whole or not at all, so there is no partial send to resume, and 0 is
    // success for empty data.
    if (n >= 0) return {};
    if (errno != EINTR) return SysFail("sendto " + FormatUdpAddress(to), errno);
  }
}

void UdpSocket::SetReadDeadline(
    std::chrono::steady_clock::time_point deadline) {
  deadline_ = deadline;
}

// Each pass works out the remaining time afresh, so interrupted or fruitless waits don't push the
// deadline back.
Result<Datagram> UdpSocket::Receive(size_t max_size) {
  for (;;) {
    // A negative time-out makes poll wait without limit, the case when no deadline is set.
    int timeout_ms = -1;
    // Rounding up matters: with 0.4 ms left, rounding down would give 0 and end the wait before
    // the deadline.
    if (deadline_) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline_ - std::chrono::steady_clock::now());
      // Checked before poll, so once the deadline has passed even a datagram already queued is not
      // read.
      if (left.count() <= 0) return Fail("i/o timeout");
      timeout_ms = static_cast<int>(left.count());
    }
    pollfd p{fd_.Get(), POLLIN, 0};
    int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return SysFail("poll", errno);
    }
    if (ready == 0) continue;  // the deadline is checked above
    std::string buf(max_size, '\0');
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    // poll can report a datagram that the system then drops, for example for a bad checksum;
    // MSG_DONTWAIT turns that into EAGAIN and another pass instead of a block beyond the deadline.
    ssize_t n = ::recvfrom(fd_.Get(), buf.data(), buf.size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return SysFail("recvfrom", errno);
    }
    // An empty datagram gives n == 0 and is returned with empty Data; for UDP that is no end of
    // stream.
    buf.resize(static_cast<size_t>(n));
    Datagram d;
    d.Data = std::move(buf);
    if (from.sin_family == AF_INET) {
      std::memcpy(d.From.IP.data(), &from.sin_addr, 4);
      d.From.Port = ntohs(from.sin_port);
    }
    return d;
  }
}

namespace {

// The 4-byte form of an address with its mask, when it has one.
std::optional<InterfaceAddress> ipv4Form(const ifaddrs* ifa) {
  // getifaddrs may list entries without an address or mask, so both are checked before use.
  if (ifa->ifa_addr == nullptr || ifa->ifa_netmask == nullptr)
    return std::nullopt;
  InterfaceAddress out;
  if (ifa->ifa_addr->sa_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
    const auto* m = reinterpret_cast<const sockaddr_in*>(ifa->ifa_netmask);
    std::memcpy(out.IP.data(), &a->sin_addr, 4);
    std::memcpy(out.Mask.data(), &m->sin_addr, 4);
    return out;
  }
  if (ifa->ifa_addr->sa_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr);
    const auto* m = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_netmask);
    if (!IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) return std::nullopt;
    std::memcpy(out.IP.data(), a->sin6_addr.s6_addr + 12, 4);
    std::memcpy(out.Mask.data(), m->sin6_addr.s6_addr, 4);
    return out;
  }
  return std::nullopt;
}

// IPv4 addresses carry their label ("eth0:1" for an alias of eth0).
std::string_view linkName(std::string_view label) {
  // Without a colon find gives npos, and substr then keeps the whole label.
  return label.substr(0, label.find(':'));
}

}  // namespace

std::vector<NetInterface> ListInterfaces() {
  std::vector<NetInterface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  // Finds or appends the entry for a name; the flags count only when it is new. The reference
  // points into out, so a later append may invalidate it: use it at once.
  auto find = [&](std::string_view name, unsigned flags) -> NetInterface& {
    for (NetInterface& i : out) {
      if (i.Name == name) return i;
    }
    NetInterface i;
    i.Name = std::string(name);
    i.Up = (flags & IFF_UP) != 0;
    i.Loopback = (flags & IFF_LOOPBACK) != 0;
    out.push_back(std::move(i));
    return out.back();
  };
  // Links first, in the system's order; then each address to its link.
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_PACKET) {
      find(ifa->ifa_name, ifa->ifa_flags);
    }
  }
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    std::optional<InterfaceAddress> a = ipv4Form(ifa);
    if (!a) continue;
    // An address labelled "eth0:1" joins the entry of eth0; a name the first pass didn't meet gets
    // its own entry here.
    find(linkName(ifa->ifa_name), ifa->ifa_flags).Addresses.push_back(*a);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace vorlets
