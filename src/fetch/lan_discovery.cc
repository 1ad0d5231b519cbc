/*
 * Derives an IPv4 broadcast address from address and mask; AskLAN returns no peers.
 */
#include "fetch/lan_discovery.h"

namespace vorlets {

std::array<uint8_t, 4> broadcastAddr(const std::array<uint8_t, 4>& address,
                                     const std::array<uint8_t, 4>& mask) {
  std::array<uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) out[i] = address[i] | static_cast<uint8_t>(~mask[i]);
  return out;
}
std::vector<Peer> AskLAN(const std::string&) { return {}; }

}  // namespace vorlets
