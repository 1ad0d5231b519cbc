// Fetching archives for the machines of the LAN: the discovery responder
// that won the election for a file hands it here. Its hidden file
// (archive/cache_writer.h) is created at once, so that the file is
// announced and served as on its way from that moment, and the file joins
// a queue in the order it was won; kMaxFetches transfers run at a time,
// each from the index's mirror URLs in order. The file takes its own name
// only once its SHA-256 matches the index; a fetch that fails (or a service
// that dies) leaves requesters with a connection cut short, and they go on
// to their next source.
//
// Bounds: never more than the configured size (the declared length is
// checked before a byte is written, the bytes as they come), the hourly
// budget and the cache quota of fetched files (fetch_budget.h,
// fetch_quota.h), and never when the cache's file system would be left
// with less than a twentieth of its size free. A fetch that fails on the
// mirror's side (status, digest, size, cut) is remembered, and the file is
// not fetched again until the index changes.
//
// The transfers run on the fetcher's own threads, which end and are joined
// before it is destroyed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/cache_writer.h"
#include "base/error.h"
#include "common/log_limiter.h"
#include "udpsocket/fetch_budget.h"
#include "udpsocket/fetch_quota.h"

namespace vorlets {

inline constexpr size_t kMaxFetches = 2;
// Files won and waiting for a transfer, those under way included.
inline constexpr size_t kMaxQueued = 64;

struct FetchOrder {
  std::string Name;  // the archive's file name in the cache
  std::string Hash;  // the index's SHA-256
  std::vector<std::string> Urls;
  uint64_t MaxBytes = 0;
  uint64_t CacheBytes = 0;    // the configured quota of fetched files
  uint64_t PerHourBytes = 0;  // the hourly budget
  uint64_t Generation = 0;    // of the index the order was read from
};

// What bounds the fetches, shared with the responder that decides whether
// to stand for a file.
struct FetchLimits {
  FetchQuota& Quota;
  HourlyBudget& Budget;
  FailedFetches& Failed;
};

// Whether the file system of `dir` keeps a twentieth of its size free
// after `more` bytes.
bool RoomFor(const std::string& dir, uint64_t more);

class LanFetcher {
 public:
  LanFetcher(std::string cache_dir, LogLimiter& log, FetchLimits limits);
  // Stops the transfers and joins their threads, however long that takes;
  // call Stop first to bound the wait.
  ~LanFetcher();
  LanFetcher(const LanFetcher&) = delete;
  LanFetcher& operator=(const LanFetcher&) = delete;

  // Creates the hidden file, locked, so that it is announced and served as
  // on its way from now on, and queues the transfer.
  Result<void> Start(FetchOrder order);
  // The files queued or under way.
  size_t Active();
  bool Busy(const std::string& name);
  // Asks the transfers to end, drops the queued ones and waits `seconds` at
  // most for the threads; fails naming the transfers still running.
  Result<void> Stop(int seconds);

 private:
  struct Job {
    FetchOrder Order;
    // Dropping it (unless committed) removes the hidden file.
    std::unique_ptr<CacheWriter> File;
  };
  void Work();
  void Run(Job& job);

  std::string cache_dir_;
  LogLimiter& log_;
  FetchLimits limits_;
  std::mutex mu_;
  std::condition_variable queued_;
  std::condition_variable ended_;
  std::deque<Job> queue_;
  std::set<std::string> busy_;     // queued or under way
  std::set<std::string> running_;  // under way
  size_t workers_alive_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> workers_;
};

}  // namespace vorlets
