/*
 * Builds a quoted, escaped copy of a text, one code point at a time. DecodeUtf8 gives the length
 * of each sequence, the switch handles characters with a short escape, and isPrintable decides
 * whether the rest are copied or written as hex.
 */
#include "base/quote.h"

#include <cstdint>
#include <cstdio>

#include "base/utf8.h"

namespace vorlets {
namespace {

// Code points that are not shown as themselves: C1 controls, format and
// separator characters that render invisibly, noncharacters.
bool isPrintable(uint32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0x9F) return false;
  if (cp == 0xAD || cp == 0x61C || cp == 0xFEFF) return false;
  if (cp >= 0x200B && cp <= 0x200F) return false;
  if (cp >= 0x2028 && cp <= 0x202E) return false;
  if (cp >= 0x2060 && cp <= 0x206F) return false;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
  // Matches the last two code points of every plane: 0x1FFFF masked with 0xFFFE gives 0xFFFE.
  if ((cp & 0xFFFE) == 0xFFFE) return false;
  if (cp >= 0xFDD0 && cp <= 0xFDEF) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;
  // Planes 15 and 16 are for private use.
  if (cp >= 0xF0000) return false;
  return true;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  char buf[16];
  while (!text.empty()) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(text, &cp);
    // Only one byte is consumed, so decoding resumes at the next byte and valid text after a stray
    // 0xFF is kept.
    if (len == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x",
                    static_cast<unsigned char>(text[0]));
      out += buf;
      text.remove_prefix(1);
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (isPrintable(cp)) {
          out.append(text.substr(0, len));
        } else if (cp < 0x80) {
          std::snprintf(buf, sizeof buf, "\\x%02x", cp);
          out += buf;
        } else if (cp < 0x10000) {
          std::snprintf(buf, sizeof buf, "\\u%04x", cp);
          out += buf;
        } else {
          std::snprintf(buf, sizeof buf, "\\U%08x", cp);
          out += buf;
        }
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

}  // namespace vorlets
