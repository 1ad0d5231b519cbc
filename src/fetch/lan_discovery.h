#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vorlets {

struct Peer {
  std::string IP;  // the answer's source address, dotted quad for IPv4
  int64_t Port = 0;
};

// Byte i of the result is address[i] | ~mask[i].
std::array<uint8_t, 4> broadcastAddr(const std::array<uint8_t, 4>& address,
                                     const std::array<uint8_t, 4>& mask);

// Broadcasts "Q:<file name>" to UDP 1333 on every IPv4 network of every
// interface that is up and not loopback, then collects "H:<file>:<port>"
// answers for 2 seconds after the last send.
std::vector<Peer> AskLAN(const std::string& file_name);

}  // namespace vorlets
