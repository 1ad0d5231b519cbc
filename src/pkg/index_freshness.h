// The freshness check of a signed package index. A signature proves who made
// an index, not when: a mirror could hand out an older signed index again
// (a rollback, which brings back builds with known faults) or keep handing
// out the same one (a freeze, which hides new builds). The index's
// repository table (store/index_freshness.h) says when it was generated and
// until when it is valid; `sync` checks it whenever trusted keys are
// installed, after the signature has verified.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace vorlets {

// Accepts the downloaded index at `downloaded` in place of the current one
// at `current` (which need not exist) at the time `now` (seconds since
// 1970), or refuses it. Every refusal begins with "index freshness: " and
// names the times involved (UTC, ISO 8601):
// - its `valid_until` has passed, whether or not there is a current index;
// - it was generated before the current index (a rollback);
// - it was generated at the same time as the current index but its bytes
//   differ (the same bytes are accepted: nothing changes);
// - it has no readable repository table while the current index has one.
// A current index without the table (or that can't be read) accepts any
// downloaded one that hasn't expired. Opens both files read-only.
Result<void> CheckIndexFreshness(const std::string& current,
                                 const std::string& downloaded, int64_t now);

}  // namespace vorlets
