// Asking the machines of the local network for an archive: a "Q:<file>"
// broadcast to UDP 1333 on every IPv4 network, answered by the sharing
// service of each machine that holds the file with "H:<file>:<port>".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vorlets {

struct Peer {
  std::string IP;  // the answer's source address, dotted quad for IPv4
  int64_t Port = 0;
};

inline constexpr uint16_t kDiscoveryPort = 1333;

// Byte i of the result is address[i] | ~mask[i].
std::array<uint8_t, 4> broadcastAddr(const std::array<uint8_t, 4>& address,
                                     const std::array<uint8_t, 4>& mask);

// The HTTP port an answer datagram announces for `file_name`: the text must
// begin with "H:" + file_name and its third ":"-separated field must be a
// decimal integer (optional sign) that fits 64 bits. nullopt otherwise.
std::optional<int64_t> ParseAnswer(std::string_view text,
                                   std::string_view file_name);

// Broadcasts "Q:<file name>" to UDP 1333 on every IPv4 network of every
// interface that is up and not loopback, then collects "H:<file>:<port>"
// answers for 2 seconds after the last send, printing "<addr:port> have the
// package" for each. Peers come in order of arrival. When no socket can be
// opened, the failure "error starting udp socket:" + its reason ends the run
// (Ending::kPanic).
Result<std::vector<Peer>> AskLAN(const std::string& file_name);

}  // namespace vorlets
