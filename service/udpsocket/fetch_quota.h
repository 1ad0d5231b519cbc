// Room in the package cache for the files this service fetched for the LAN
// and that this machine has not installed: they serve others only, so they
// are held to a quota (service.conf's fetch-cache-mb, never more than a
// tenth of the cache's file system). Past it, the least recently used of
// them are removed to make room for a new fetch; a file that some process
// has open (a file server sending it, a run reading it) is never removed,
// and nothing is removed while a run of the program holds the state lock
// (it may be about to install any file of the cache).
//
// A fetched file carries the extended attribute user.vorlets.lan, so the
// count survives a restart of the service; its access time is its last
// use (the service sets it whenever it announces the file).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace vorlets {

// Marks the file of a fetch as fetched for the LAN. Best effort: on a file
// system without user attributes the file is never counted.
void MarkFetchedForLan(const std::string& path);
// Records a use of the cached `name`: its access time becomes now.
void NoteUsed(const std::string& cache_dir, std::string_view name);

class FetchQuota {
 public:
  FetchQuota(std::string cache_dir, std::string state_dir)
      : cache_dir_(std::move(cache_dir)), state_dir_(std::move(state_dir)) {}

  // The file names of the archives installed here: they never count.
  void SetInstalled(std::set<std::string> names);
  // The quota in force for a configured `bytes`.
  uint64_t Limit(uint64_t configured);
  // The bytes counted now: the fetched files and what the fetches under
  // way have declared.
  uint64_t Used();
  // Makes room for `more` bytes under the quota, removing the least
  // recently used files that may go; true when they fit. With `reserve`
  // the bytes are counted for `name` (a fetch under way) until Release.
  bool MakeRoom(uint64_t more, uint64_t configured,
                const std::string& name = "", bool reserve = false);
  void Release(const std::string& name);

 private:
  struct Counted {
    std::string Name;
    uint64_t Size;
    int64_t UsedAt;  // access time, nanoseconds
  };
  std::multimap<int64_t, Counted> scanLocked(uint64_t& total);

  std::string cache_dir_;
  std::string state_dir_;
  std::mutex mu_;
  std::set<std::string> installed_;
  std::map<std::string, uint64_t> reserved_;
};

}  // namespace vorlets
