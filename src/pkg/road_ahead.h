// The file names the rest of an install run will ask the LAN for, found
// before the road gets there: the same walk as the resolution (installed
// realnames skipped, dependencies first, a realname on its own chain left
// out, mirror lists URL by URL) over the index, the installed registry and
// the package cache as they are now, every package on the way taken to be
// installed when its turn is over.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/paths.h"

namespace vorlets {

// One realname whose resolution is under way, and how many entries of its
// dependency list have been taken up so far.
struct ChainLink {
  std::string Realname;
  size_t DepsTaken = 0;
};

// The walk starts where the road is: the last link of `chain` is asking the
// LAN for `current` now, and would go on with `later_urls` (the rest of its
// mirror list) should that fail. `current` comes first, then the file
// names of the archives that the package cache doesn't hold, each once, in
// the order of their turns: the rest of the list, then, up the chain, the
// remaining dependencies of each link and the link's own archive.
std::vector<std::string> FilesAhead(const Paths& paths,
                                    const std::vector<ChainLink>& chain,
                                    const std::string& current,
                                    const std::vector<std::string>& later_urls);

}  // namespace vorlets
