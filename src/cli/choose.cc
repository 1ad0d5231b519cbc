/*
 * Reads an integer in two stages. ScanInteger takes bytes from a ByteSource while they can belong
 * to a literal, then parseToken checks underscores, picks the base and computes the value. The
 * scan is looser than the parse: it accepts misplaced underscores, which parseToken then refuses.
 * ScanIntegerFromStdin supplies the bytes from a local buffer.
 */
#include "cli/choose.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "base/text.h"

namespace vorlets {
namespace {

// Underscores stand only between digits, or between a base prefix and a
// digit.
bool underscoresOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (AsciiLower(s[1]) == 'b' || AsciiLower(s[1]) == 'o' ||
       AsciiLower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, so "0x_1" is accepted while "_1" is not.
    saw = '0';
    hex = AsciiLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') ||
        (hex && AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Parses the scanned token: optional sign, then a literal whose base comes
// from its prefix.
std::optional<int64_t> parseToken(std::string_view tok) {
  bool negative = false;
  if (!tok.empty() && (tok[0] == '+' || tok[0] == '-')) {
    negative = tok[0] == '-';
    tok.remove_prefix(1);
  }
  if (!underscoresOk(tok)) return std::nullopt;
  std::string body;
  for (char c : tok) {
    if (c != '_') body += c;
  }
  int base = 10;
  std::string_view digits = body;
  if (digits.size() >= 2 && digits[0] == '0') {
    char p = AsciiLower(digits[1]);
    // A leading 0 without a prefix letter means octal and loses one character, a prefix loses two:
    // "017" and "0o17" both leave "17", which is 15. A lone "0" stays decimal.
    base = p == 'b' ? 2 : p == 'o' ? 8 : p == 'x' ? 16 : 8;
    digits.remove_prefix(base == 8 && p != 'o' ? 1 : 2);
  }
  if (digits.empty()) return std::nullopt;
  // The magnitude may reach 2^63 only with a minus sign.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  for (char c : digits) {
    int d = HexDigitValue(c);
    if (d < 0 || d >= base) return std::nullopt;
    uint64_t ud = static_cast<uint64_t>(d);
    if (value > (limit - ud) / static_cast<uint64_t>(base)) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + ud;
  }
  // Negated in unsigned arithmetic, because 2^63 itself doesn't fit int64_t.
  if (negative) return static_cast<int64_t>(0 - value);
  return static_cast<int64_t>(value);
}

}  // namespace

std::optional<int64_t> ScanInteger(const ByteSource& in) {
  std::optional<char> c;
  while ((c = in.Peek()) && IsAsciiSpace(*c)) in.Consume();
  if (!c) return std::nullopt;
  std::string tok;
  auto accept = [&](std::string_view set) {
    std::optional<char> p = in.Peek();
    if (p && set.find(*p) != std::string_view::npos) {
      tok += *p;
      in.Consume();
      return true;
    }
    return false;
  };
  accept("+-");
  std::string_view digits = "0123456789_";
  bool have_digits = false;
  // After a leading 0 the digit set narrows, so "09" stops before the 9 and yields 0.
  if (accept("0")) {
    have_digits = true;
    if (accept("bB")) {
      digits = "01_";
    } else if (accept("xX")) {
      digits = "0123456789abcdefABCDEF_";
    } else {
      accept("oO");  // "0o", or a bare leading 0: octal either way
      digits = "01234567_";
    }
  }
  while (accept(digits)) have_digits = true;
  if (!have_digits) return std::nullopt;
  return parseToken(tok);
}

// The buffer lives for one call: bytes read past the number are gone when it returns.
std::optional<int64_t> ScanIntegerFromStdin() {
  char buf[4096];
  size_t pos = 0, len = 0;
  bool eof = false;
  auto fill = [&]() {
    // Reads only once the buffer is used up, and not again after the end of input.
    if (pos < len || eof) return;
    while (true) {
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // A read error other than EINTR counts as the end of input.
      if (n <= 0) {
        eof = true;
      } else {
        pos = 0;
        len = static_cast<size_t>(n);
      }
      return;
    }
  };
  ByteSource src{
      [&]() -> std::optional<char> {
        fill();
        if (pos < len) return buf[pos];
        return std::nullopt;
      },
      [&]() { ++pos; },
  };
  return ScanInteger(src);
}

}  // namespace vorlets
