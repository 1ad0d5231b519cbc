// Which service of the LAN fetches a file that machines ask for and nobody
// holds. Every service that hears such a query and could fetch the file
// claims it with a datagram of the services' own, broadcast to UDP 1333:
//   "F:<file>"   I would fetch <file>;
// one that holds the file, or is fetching it already, answers a claim with
//   "O:<file>"   sent to the claimer's address, port 1333: it is here;
// one whose own fetch of the file failed (for the digest the claimer's
// index gives it too) answers with
//   "N:<sha256>:<file>"   fetched from the mirror and failed: leave it.
// kClaimWindow after its own claim, a claimer fetches when it has heard no
// "O:" and no claim from a lower IPv4 address; the others drop the file for
// kCooldown and leave the queries to the winner. The clients never see
// these datagrams: they listen on ports of their own and take only answers
// to their query ("H:<file>:<port>").
//
// This is only the bookkeeping; the datagrams and the clock are the
// caller's.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/udp_socket.h"

namespace vorlets {

using ElectionClock = std::chrono::steady_clock;

inline constexpr ElectionClock::duration kClaimWindow =
    std::chrono::milliseconds(300);
inline constexpr ElectionClock::duration kCooldown = std::chrono::seconds(3);
// Bounds on what a flood of queries can make the service keep.
inline constexpr size_t kMaxElections = 64;
inline constexpr size_t kMaxWaiting = 256;

class Elections {
 public:
  // A query from `from` for `name`, which this service could fetch, with
  // `own` this service's address on the querier's network (host order).
  // True when it opens an election: the caller broadcasts its claim. A
  // query during an election waits for its outcome.
  bool OnQuery(const std::string& name, uint32_t own, const UdpAddress& from,
               ElectionClock::time_point now);
  // Whether `name` has an election open, or was lost a moment ago.
  bool Pending(const std::string& name, ElectionClock::time_point now);
  // Another service's claim, from `address` (host order).
  void OnClaim(const std::string& name, uint32_t address,
               ElectionClock::time_point now);
  // Another service holds the file (or failed to fetch it).
  void OnHeld(const std::string& name);

  // Won elections come out in the order their first query arrived, which
  // is the order in which a run asks for its files.
  struct Won {
    std::string Name;
    std::vector<UdpAddress> Waiting;  // the queries to answer
  };
  // Closes the elections whose window is over; the won ones are returned.
  std::vector<Won> Decide(ElectionClock::time_point now);
  // When Decide has something to do next.
  std::optional<ElectionClock::time_point> NextDecision() const;
  // How many elections are open: each may end in a fetch.
  size_t Open() const { return open_.size(); }

 private:
  struct Election {
    uint64_t Seq = 0;
    ElectionClock::time_point Ends;
    uint32_t Own = 0;
    std::optional<uint32_t> LowestOther;
    bool Held = false;
    std::vector<UdpAddress> Waiting;
  };
  struct Claim {
    uint32_t Lowest;
    ElectionClock::time_point At;
  };
  void Forget(ElectionClock::time_point now);

  uint64_t next_seq_ = 0;
  std::map<std::string, Election> open_;
  // Claims heard for files this service has no election for (yet).
  std::map<std::string, Claim> heard_;
  std::map<std::string, ElectionClock::time_point> cooling_;
};

}  // namespace vorlets
