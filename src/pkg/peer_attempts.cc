/*
 * Applies the limits on peer tries: MayTryPeer only reads the tally, so a caller must record
 * attempts with CountPeerTry and failures with MarkPeerFailed for the limits to take effect.
 */
#include "pkg/peer_attempts.h"

namespace vorlets {
namespace {

std::string pairOf(const Peer& peer) {
  return peer.IP + ":" + std::to_string(peer.Port);
}

}  // namespace

bool MayTryPeer(const PeerAttempts& tally, const std::string& file,
                const Peer& peer) {
  if (tally.Failed.contains(pairOf(peer))) return false;
  if (auto tries = tally.TriesPerArchive.find(file);
      tries != tally.TriesPerArchive.end() &&
      tries->second >= kPeersPerArchive) {
    return false;
  }
  // With ports 80 and 81 already tried at an address, 81 passes again but 82 is refused.
  auto ports = tally.PortsTried.find(peer.IP);
  return ports == tally.PortsTried.end() || ports->second.contains(peer.Port) ||
         ports->second.size() < kPortsPerAddress;
}

void CountPeerTry(PeerAttempts& tally, const std::string& file,
                  const Peer& peer) {
  tally.PortsTried[peer.IP].insert(peer.Port);
  ++tally.TriesPerArchive[file];
}

void MarkPeerFailed(PeerAttempts& tally, const Peer& peer) {
  tally.Failed.insert(pairOf(peer));
}

}  // namespace vorlets
