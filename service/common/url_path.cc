/*
 * Decodes percent escapes in a single pass from left to right, giving up at the first bad one.
 */
#include "common/url_path.h"

namespace vorlets {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    // Both digits must be there: "%4" is refused, "%41" gives "A".
    if (i + 2 >= path.size()) return std::nullopt;
    int hi = HexValue(path[i + 1]);
    int lo = HexValue(path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out += c;
    // Skips the digits, so decoded output is never decoded again: "%2541" gives "%41".
    i += 2;
  }
  return out;
}

}  // namespace vorlets
