/*
 * Parses and escapes text a byte at a time with small character tests. SplitFields relies on
 * spaceLength, which alone looks beyond ASCII by decoding UTF-8; the number parsers run a digit
 * loop that checks for overflow before each step. The functions keep no state between calls.
 * Failed parsing or decoding gives an empty optional, not a partial result, so callers must test
 * it before use.
 */
#include "base/text.h"

#include <cstdint>
#include <limits>

#include "base/utf8.h"

namespace vorlets {
namespace {

// Length of the white-space character at the start of `s`, 0 when none.
size_t spaceLength(std::string_view s) {
  if (IsAsciiSpace(s[0])) return 1;
  uint32_t cp = 0;
  size_t len = DecodeUtf8(s, &cp);
  // Length 1 is an ASCII byte already tested above; length 0 is invalid UTF-8, for which `cp` may
  // hold a partial value.
  if (len < 2) return 0;
  bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
               (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
               cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? len : 0;
}

}  // namespace

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::vector<std::string> SplitFields(std::string_view text) {
  std::vector<std::string> fields;
  std::string current;
  bool in_field = false;
  while (!text.empty()) {
    size_t n = spaceLength(text);
    if (n > 0) {
      if (in_field) fields.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next field.
      current.clear();
      in_field = false;
      text.remove_prefix(n);
    } else {
      // Advancing by one byte is enough: the continuation bytes left of a wider character begin no
      // valid sequence, so they join the field too.
      current += text[0];
      in_field = true;
      text.remove_prefix(1);
    }
  }
  if (in_field) fields.push_back(std::move(current));
  return fields;
}

std::optional<uint64_t> ParseUint64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap: after 1844674407370955161 a 5
    // still fits, a 6 doesn't.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<int64_t> ParseInt64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate towards the negative side, which holds one value more.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // The division truncates toward zero, giving the lowest value that can take this digit:
    // -922337203685477580 accepts an 8 but not a 9.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The lowest value has no positive counterpart, so negating it would overflow.
  if (value == kMin) return std::nullopt;
  return -value;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view text,
                                         bool refuse_nul) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = HexDigitValue(text[i + 1]);
    int lo = HexDigitValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0' && refuse_nul) return std::nullopt;
    out += c;
    // Together with the loop's own step this passes the whole escape: "%2541" yields "%41", which
    // isn't decoded again.
    i += 2;
  }
  return out;
}

std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, so that a byte from 0x80 up can't give kHex a negative index.
    const auto u = static_cast<unsigned char>(c);
    if (keep(u)) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace vorlets
