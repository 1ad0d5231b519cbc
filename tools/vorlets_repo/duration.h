// Durations on the command line: a whole number and a unit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlets::repo {

// "90s", "30m", "12h", "7d", "2w" as seconds: digits, then one of s, m, h,
// d, w. nullopt for anything else, for 0, and for more than 100 years.
std::optional<int64_t> ParseDuration(std::string_view text);

}  // namespace vorlets::repo
