// Which LAN peers a run still tries. A machine can answer a query many
// times, with as many ports, or for every file; the tally below bounds what
// that costs: a pair that failed is not tried again, an address is tried on
// at most two ports, and one archive on at most sixteen peers, all for the
// rest of the run.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

#include "net/lan_discovery.h"

namespace vorlets {

inline constexpr size_t kPortsPerAddress = 2;
inline constexpr size_t kPeersPerArchive = 16;

struct PeerAttempts {
  std::set<std::string> Failed;                         // "addr:port"
  std::map<std::string, std::set<int64_t>> PortsTried;  // per address
  std::map<std::string, size_t> TriesPerArchive;        // per file name
};

// True when `peer` may still be tried for the archive `file`.
bool MayTryPeer(const PeerAttempts& tally, const std::string& file,
                const Peer& peer);

// Counts an attempt of `peer` for `file`.
void CountPeerTry(PeerAttempts& tally, const std::string& file,
                  const Peer& peer);

// Marks `peer` as a failed source for the rest of the run.
void MarkPeerFailed(PeerAttempts& tally, const Peer& peer);

}  // namespace vorlets
