#include "net/lan_discovery.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/log.h"
#include "base/print.h"
#include "base/text.h"
#include "net/lan_answer_window.h"
#include "net/udp_socket.h"

namespace vorlets {

namespace {

constexpr size_t kReadBuffer = 1500;
// Room for a few thousand answers waiting to be read (the system may grant
// less).
constexpr int kAnswerBurstBuffer = 4 << 20;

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
  std::map<std::string, LanFindings> none;
  return AskLANAhead({file_name}, none);
}

Result<std::vector<Peer>> AskLANAhead(
    const std::vector<std::string>& file_names,
    std::map<std::string, LanFindings>& kept) {
  // Each name once, the first one first.
  std::vector<std::string> names;
  for (const std::string& name : file_names) {
    if (std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  }
  Result<UdpSocket> sock = UdpSocket::Open(0, /*broadcast=*/true);
  if (!sock) return FailPanic(Join("error starting udp socket:", sock.error()));
  (void)sock->SetTtl(1);
  // The answers to many names come in one burst; what doesn't fit is lost.
  (void)sock->SetReceiveBuffer(kAnswerBurstBuffer);

  for (const std::string& name : names) {
    kept[name] = LanFindings{.Name = name, .SendFailures = {}, .Answers = {}};
  }
  const std::vector<NetInterface> interfaces = ListInterfaces();
  for (size_t n = 0; n < names.size(); ++n) {
    const std::string query = "Q:" + names[n];
    for (const NetInterface& iface : interfaces) {
      if (!iface.Up || iface.Loopback) continue;
      for (const InterfaceAddress& a : iface.Addresses) {
        Ipv4Bytes to = broadcastAddr(a.IP, a.Mask);
        Result<void> sent = sock->SendTo({to, kDiscoveryPort}, query);
        if (sent) continue;
        std::string message = "[" + iface.Name + "] can't send to  " +
                              DottedQuad(to) + ": " + sent.error().Message;
        if (n == 0) LogLine(message);
        kept[names[n]].SendFailures.push_back(std::move(message));
      }
    }
  }

  sock->SetReadDeadline(std::chrono::steady_clock::now() + LanAnswerWindow());
  std::vector<Peer> peers;
  for (;;) {
    Result<Datagram> d = sock->Receive(kReadBuffer);
    if (!d) break;
    // An answer names the file it answers first; when one asked name is
    // the start of another ("a.tar.xz", "a.tar.xz.tar.xz"), the answer
    // "H:a.tar.xz.tar.xz:PORT" matches both, and belongs to the longer.
    std::optional<size_t> to;
    std::optional<int64_t> port;
    for (size_t n = 0; n < names.size(); ++n) {
      if (to && names[n].size() <= names[*to].size()) continue;
      if (std::optional<int64_t> p = ParseAnswer(d->Data, names[n]); p) {
        to = n;
        port = p;
      }
    }
    if (!to) continue;
    LanFindings& findings = kept[names[*to]];
    // The rest of a flood costs a count, not memory or output.
    if (findings.Answers.size() >= kMaxAnswersPerName) {
      ++findings.Ignored;
      continue;
    }
    LanAnswer answer{Peer{DottedQuad(d->From.IP), *port},
                     FormatUdpAddress(d->From)};
    if (*to == 0) {
      Print(answer.Heard + " have the package\n");
      peers.push_back(answer.From);
    }
    findings.Answers.push_back(std::move(answer));
  }
  if (size_t ignored = kept[names[0]].Ignored; ignored > 0) {
    LogLine(IgnoredAnswersLine(names[0], ignored));
  }
  return peers;
}

std::string IgnoredAnswersLine(const std::string& file_name, size_t ignored) {
  return "ignored " + std::to_string(ignored) + " more answers for " +
         file_name + " (at most " + std::to_string(kMaxAnswersPerName) +
         " are kept)";
}

std::vector<Peer> ReplayLAN(const LanFindings& findings) {
  for (const std::string& message : findings.SendFailures) LogLine(message);
  std::vector<Peer> peers;
  for (const LanAnswer& answer : findings.Answers) {
    Print(answer.Heard + " have the package\n");
    peers.push_back(answer.From);
  }
  if (findings.Ignored > 0) {
    LogLine(IgnoredAnswersLine(findings.Name, findings.Ignored));
  }
  return peers;
}

}  // namespace vorlets
