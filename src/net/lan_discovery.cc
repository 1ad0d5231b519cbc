#include "net/lan_discovery.h"

#include <chrono>
#include <limits>

#include "base/log.h"
#include "base/print.h"
#include "base/text.h"
#include "net/udp_socket.h"

namespace vorlets {

namespace {

constexpr size_t kReadBuffer = 1500;
constexpr auto kAnswerWindow = std::chrono::seconds(2);

}  // namespace

std::array<uint8_t, 4> broadcastAddr(const std::array<uint8_t, 4>& address,
                                     const std::array<uint8_t, 4>& mask) {
  std::array<uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i)
    out[i] = address[i] | static_cast<uint8_t>(~mask[i]);
  return out;
}

std::optional<int64_t> ParseAnswer(std::string_view text,
                                   std::string_view file_name) {
  if (!text.starts_with("H:") || !text.substr(2).starts_with(file_name)) {
    return std::nullopt;
  }
  // The third ":"-separated field, up to the next ":" or the end.
  size_t first = text.find(':');
  size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(second + 1);
  return ParseInt64(rest.substr(0, rest.find(':')));
}

Result<std::vector<Peer>> AskLAN(const std::string& file_name) {
  const std::string query = "Q:" + file_name;
  Result<UdpSocket> sock = UdpSocket::Open(0, /*broadcast=*/true);
  if (!sock) return FailPanic(Join("error starting udp socket:", sock.error()));
  (void)sock->SetTtl(1);

  for (const NetInterface& iface : ListInterfaces()) {
    if (!iface.Up || iface.Loopback) continue;
    for (const InterfaceAddress& a : iface.Addresses) {
      Ipv4Bytes to = broadcastAddr(a.IP, a.Mask);
      Result<void> sent = sock->SendTo({to, kDiscoveryPort}, query);
      if (!sent) {
        LogLine("[" + iface.Name + "] can't send to  " + DottedQuad(to) + ": " +
                sent.error().Message);
      }
    }
  }

  sock->SetReadDeadline(std::chrono::steady_clock::now() + kAnswerWindow);
  std::vector<Peer> peers;
  for (;;) {
    Result<Datagram> d = sock->Receive(kReadBuffer);
    if (!d) break;
    std::optional<int64_t> port = ParseAnswer(d->Data, file_name);
    if (!port) continue;
    Print(FormatUdpAddress(d->From) + " have the package\n");
    peers.push_back(Peer{DottedQuad(d->From.IP), *port});
  }
  return peers;
}

}  // namespace vorlets
