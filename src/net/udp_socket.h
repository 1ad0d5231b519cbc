// IPv4 UDP sockets and the list of network interfaces: the one place that
// speaks the socket API. Every call retries EINTR.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace vorlets {

using Ipv4Bytes = std::array<uint8_t, 4>;

struct UdpAddress {
  Ipv4Bytes IP{};
  uint16_t Port = 0;
};

// "192.168.1.23"
std::string DottedQuad(const Ipv4Bytes& ip);
// "192.168.1.23:1333"
std::string FormatUdpAddress(const UdpAddress& address);

struct Datagram {
  std::string Data;
  UdpAddress From;
};

// An IPv4 UDP socket bound to 0.0.0.0:<port>; move-only, closed by the
// destructor.
class UdpSocket {
 public:
  // Port 0 binds an ephemeral port. With `broadcast` the socket may send to
  // broadcast addresses. The error names the failing step: "socket: ...",
  // "bind 0.0.0.0:1333: address already in use".
  static Result<UdpSocket> Open(uint16_t port, bool broadcast);

  // Time-to-live of the IPv4 datagrams sent from this socket.
  Result<void> SetTtl(int ttl);
  // Room the system keeps for datagrams not yet read (capped by its limit).
  Result<void> SetReceiveBuffer(int bytes);
  // The room granted, as it was asked for (at most the system's cap).
  Result<int> ReceiveBuffer() const;
  // Sends one datagram; "sendto 198.51.100.255:1333: network is unreachable".
  Result<void> SendTo(const UdpAddress& to, std::string_view data);
  // Receive fails with "i/o timeout" once the deadline has passed.
  void SetReadDeadline(std::chrono::steady_clock::time_point deadline);
  // One datagram, cut to its first `max_size` bytes. Blocks until one
  // arrives or the read deadline (if any) passes.
  Result<Datagram> Receive(size_t max_size);
  int Fd() const { return fd_.Get(); }

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  UniqueFd fd_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// An IPv4 address of an interface with its network mask (the 16-byte
// IPv4-mapped form is reduced to its 4 address bytes and the first 4 mask
// bytes).
struct InterfaceAddress {
  Ipv4Bytes IP{};
  Ipv4Bytes Mask{};
};

struct NetInterface {
  std::string Name;
  bool Up = false;
  bool Loopback = false;
  // Only the addresses that have an IPv4 form and carry a mask.
  std::vector<InterfaceAddress> Addresses;
};

// The interfaces in the order the system reports them; empty when they
// can't be listed.
std::vector<NetInterface> ListInterfaces();

}  // namespace vorlets
