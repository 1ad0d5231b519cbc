#include "base/terminal_text.h"

#include <cstdint>

#include "base/utf8.h"

namespace vorlets {
namespace {

void appendEscaped(unsigned char c, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Which bytes below 0x80 are escaped: the C0 controls (tab and newline too
// when `lines` is false) and DEL.
bool isC0OrDel(unsigned char c, bool lines) {
  if (lines && (c == '\t' || c == '\n')) return false;
  return c < 0x20 || c == 0x7f;
}

// The length of the UTF-8 sequence that lead byte `c` begins, 0 for a byte
// that begins none.
size_t sequenceLength(unsigned char c) {
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 0;
}

// Escapes `text` onto `out`. Given `rest`, an incomplete UTF-8 sequence at
// the end of `text` is not written but put in `rest`. With `lines`, tab and
// newline pass.
void escape(std::string_view text, std::string& out, std::string* rest,
            bool lines = true) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (isC0OrDel(c, lines)) {
        appendEscaped(c, out);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(text.substr(i), &cp);
    if (len == 0) {
      const size_t want = sequenceLength(c);
      if (rest != nullptr && want > 0 && text.size() - i < want) {
        // Possibly the start of a sequence that the next piece completes.
        bool continues = true;
        for (size_t k = i + 1; k < text.size(); ++k) {
          continues =
              continues && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80;
        }
        if (continues) {
          rest->assign(text.substr(i));
          return;
        }
      }
      if (c <= 0x9F) {
        appendEscaped(c, out);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    if (cp >= 0x80 && cp <= 0x9F) {
      for (size_t k = 0; k < len; ++k) {
        appendEscaped(static_cast<unsigned char>(text[i + k]), out);
      }
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape(text, out, nullptr);
  return out;
}

std::string EscapeField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape(text, out, nullptr, false);
  return out;
}

void ControlEscaper::Feed(std::string_view piece, std::string& out) {
  std::string rest;
  if (held_.empty()) {
    escape(piece, out, &rest);
  } else {
    std::string joined = std::move(held_);
    joined.append(piece);
    escape(joined, out, &rest);
  }
  held_ = std::move(rest);
}

void ControlEscaper::Finish(std::string& out) {
  std::string held = std::move(held_);
  held_.clear();
  escape(held, out, nullptr);
}

}  // namespace vorlets
