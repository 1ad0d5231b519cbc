// Times as this system shows them: UTC, ISO 8601, to the second.
#pragma once

#include <cstdint>
#include <string>

namespace vorlets {

// Seconds since 1970-01-01T00:00:00Z as "2026-12-20T18:00:00Z". A time
// before 0001 or after 9999 is shown as its number of seconds followed by
// " s since 1970".
std::string UtcIso8601(int64_t seconds);

// The current time in seconds since 1970-01-01T00:00:00Z.
int64_t UtcNow();

}  // namespace vorlets
