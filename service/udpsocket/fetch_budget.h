// What the service may still fetch for the LAN: a datagram costs nothing to
// send, so the bytes a service takes from the mirrors for other machines
// are bounded per hour, and a file whose fetch failed is not fetched again
// until the index changes (its next fetch would fail the same way).
//
// Both are kept in memory: a restart of the service starts afresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace vorlets {

using BudgetClock = std::chrono::steady_clock;

inline constexpr BudgetClock::duration kBudgetWindow = std::chrono::hours(1);

// The bytes fetched in the last hour, against a limit given at each call
// (service.conf is read again at each decision). Safe to use from the
// fetching threads and the responder's at once.
class HourlyBudget {
 public:
  // Whether the service stands for a new file: under the limit, with room
  // for the last file it had to refuse.
  bool Stands(uint64_t limit, BudgetClock::time_point now);
  // Takes `bytes` from the hour's budget when they fit: the declared length
  // of a fetch, taken before its first byte.
  bool Take(uint64_t bytes, uint64_t limit, BudgetClock::time_point now);
  // What is left of the hour's budget: where a fetch of no declared length
  // is cut off.
  uint64_t Left(uint64_t limit, BudgetClock::time_point now);
  // Bytes that arrived without a declared length (already within Left).
  void Spend(uint64_t bytes, BudgetClock::time_point now);
  uint64_t Used(BudgetClock::time_point now);

 private:
  uint64_t usedLocked(BudgetClock::time_point now);

  std::mutex mu_;
  struct Spent {
    BudgetClock::time_point At;
    uint64_t Bytes;
  };
  std::deque<Spent> spent_;
  uint64_t total_ = 0;
  // The size of the last fetch refused for the budget, until a fetch fits.
  uint64_t refused_ = 0;
};

// The files whose fetch failed, each with the digest the index gave it:
// forgotten when the index changes (a new generation) or gives the file
// another digest.
class FailedFetches {
 public:
  void Failed(const std::string& name, const std::string& hash,
              uint64_t generation);
  bool HasFailed(const std::string& name, const std::string& hash,
                 uint64_t generation);

 private:
  static constexpr size_t kMaxRemembered = 4096;
  std::mutex mu_;
  uint64_t generation_ = 0;
  std::map<std::string, std::string> failed_;
};

}  // namespace vorlets
