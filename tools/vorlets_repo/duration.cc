/*
 * Reads a duration from its end: the last character picks the unit, the rest must be the number.
 */
#include "duration.h"

#include "base/text.h"

namespace vorlets::repo {

std::optional<int64_t> ParseDuration(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  int64_t unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 60 * 60;
      break;
    case 'd':
      unit = 24 * 60 * 60;
      break;
    case 'w':
      unit = 7 * 24 * 60 * 60;
      break;
    default:
      return std::nullopt;
  }
  std::optional<uint64_t> n = ParseUint64(text.substr(0, text.size() - 1));
  constexpr uint64_t kMax = uint64_t{100} * 366 * 24 * 60 * 60;
  // Dividing the limit keeps the later product from overflowing. kMax is 36600 days, so "5228w"
  // passes and "5229w" doesn't.
  if (!n || *n == 0 || *n > kMax / static_cast<uint64_t>(unit)) {
    return std::nullopt;
  }
  return static_cast<int64_t>(*n) * unit;
}

}  // namespace vorlets::repo
