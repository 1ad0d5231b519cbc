/*
 * Cuts text into fields in one pass: at each position SpaceLength tells whether a UTF-8
 * white-space character starts there, and SplitFields then either closes the open field or adds
 * one byte to it.
 */
#include "base/fields.h"

#include <cstdint>

namespace vorlets {
namespace {

// Length of the white-space character at the start of `s`, 0 when none.
size_t SpaceLength(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unchecked, so `s` must not be empty; the loop in SplitFields ensures
  // that.
  unsigned char c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  uint32_t cp = 0;
  if ((c & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    // Four bits of the first byte and six of each other: E3 80 80 gives 0x3000.
    cp = ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
  } else {
    return 0;
  }
  bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
               cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? 3 : 0;
}

}  // namespace

std::vector<std::string> SplitFields(std::string_view text) {
  std::vector<std::string> fields;
  std::string current;
  bool in_field = false;
  while (!text.empty()) {
    size_t n = SpaceLength(text);
    if (n > 0) {
      if (in_field) fields.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied before reuse.
      current.clear();
      in_field = false;
      text.remove_prefix(n);
    } else {
      current += text[0];
      in_field = true;
      text.remove_prefix(1);
    }
  }
  if (in_field) fields.push_back(std::move(current));
  return fields;
}

}  // namespace vorlets
