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
// names the times involved (UTC, ISO 8601). Whether or not there is a
// current index, the downloaded one is refused when
// - it has no repository table, or the table doesn't hold exactly one row
//   with an integer `generated` and a `valid_until` that is NULL or an
//   integer;
// - it was generated more than a day after `now`;
// - its `valid_until` has passed.
// Against a current index that has a readable table, it is refused when
// - it was generated before the current index (a rollback; when the
//   current index is itself more than a day ahead of `now`, the refusal
//   says to remove it and sync again);
// - it was generated at the same time as the current index but its bytes
//   differ (the same bytes are accepted: nothing changes).
// A current index without a readable table is not compared with. Opens
// both files read-only.
Result<void> CheckIndexFreshness(const std::string& current,
                                 const std::string& downloaded, int64_t now);

}  // namespace vorlets
