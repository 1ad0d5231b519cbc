// Fetching an archive for the machines of the LAN: the discovery responder
// that won the election for a file downloads it from the index's mirror
// URLs into the package cache, under the hidden name of a fetch
// (archive/cache_writer.h), so that the file server hands it out while it
// arrives. The file takes its own name only once its SHA-256 matches the
// index; a fetch that fails (or a service that dies) leaves requesters with
// a connection cut short, and they go on to their next source.
//
// Bounds: at most kMaxFetches at a time, never more than the configured
// size (the declared length is checked before a byte is written, the bytes
// as they come), and never when the cache's file system would be left with
// less than a twentieth of its size free.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "archive/cache_writer.h"
#include "base/error.h"
#include "common/log_limiter.h"

namespace vorlets {

inline constexpr size_t kMaxFetches = 2;

struct FetchOrder {
  std::string Name;  // the archive's file name in the cache
  std::string Hash;  // the index's SHA-256
  std::vector<std::string> Urls;
  uint64_t MaxBytes = 0;
};

// Whether the file system of `dir` keeps a twentieth of its size free
// after `more` bytes.
bool RoomFor(const std::string& dir, uint64_t more);

// Removes the hidden files of fetches whose writer is gone: left by an
// earlier life of the service that was killed, or that ended while a fetch
// still waited for its mirror. Called at the start, before any fetch.
void RemoveStaleFetches(const std::string& cache_dir);

class LanFetcher {
 public:
  LanFetcher(std::string cache_dir, LogLimiter& log)
      : cache_dir_(std::move(cache_dir)), log_(log) {}
  ~LanFetcher();
  LanFetcher(const LanFetcher&) = delete;
  LanFetcher& operator=(const LanFetcher&) = delete;

  // Creates the hidden file, locked, so that it is announced and served as
  // on its way from now on, and starts the transfer in a thread of its own.
  Result<void> Start(FetchOrder order);
  size_t Active();
  bool Busy(const std::string& name);
  // Asks the transfers to end and waits for them, `seconds` at most; false
  // when some still run.
  bool Stop(int seconds);

 private:
  void Run(FetchOrder order, CacheWriter file);

  std::string cache_dir_;
  LogLimiter& log_;
  std::mutex mu_;
  std::condition_variable ended_;
  std::set<std::string> busy_;
  std::atomic<bool> stopping_{false};
};

}  // namespace vorlets
