// The settings of the discovery responder's fetching for the LAN, from
// service.conf in the state directory. The file is optional; each line is
// "key = value", blank lines and lines starting with "#" are skipped:
//   fetch-for-lan = yes | no     fetch files that other machines ask for
//                                 (default yes)
//   fetch-max-mb = N             never fetch a file larger than N MiB
//                                 (default 4096)
//   fetch-cache-mb = N           room in the cache for files fetched for
//                                 the LAN and not installed here (default
//                                 2048; never more than a tenth of the
//                                 cache's file system)
//   fetch-per-hour-mb = N        at most N MiB fetched in any hour
//                                 (default 4 times the room above)
// The file is read again whenever it changes, so a switch takes effect
// without a restart. A value that can't be read turns the fetching off
// (and says so), rather than guessing what was meant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlets {

struct FetchConfig {
  bool FetchForLan = true;
  uint64_t MaxBytes = uint64_t{4096} << 20;
  uint64_t CacheBytes = uint64_t{2048} << 20;
  // Unset: four times the room in the cache that is used.
  std::optional<uint64_t> PerHourBytes = std::nullopt;
};

// The settings in `text`; what is wrong with it goes to `complaints`.
FetchConfig ParseFetchConfig(const std::string& text,
                             std::vector<std::string>& complaints);

// The settings of the file at `path`: the defaults when it doesn't exist,
// fetching off when it can't be read.
FetchConfig ReadFetchConfig(const std::string& path,
                            std::vector<std::string>& complaints);

}  // namespace vorlets
