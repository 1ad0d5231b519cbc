/*
 * Reads JSON byte by byte from the chunks of a source, without building a tree. Peek and Get rely
 * on fill, which brings in the next chunk when the current one is used up; String, Number and
 * Literal parse single tokens on top of them, and Skip walks a whole value. The first error stays
 * in failed_, but bytes left in the chunk can still be read after it, so callers have to check for
 * it.
 */
#include "archive/json_reader.h"

#include <cstdio>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"

namespace vorlets {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

JsonReader::JsonReader(const ChunkSource& next, std::string name)
    : next_(next), name_(std::move(name)) {}

bool JsonReader::fill() {
  if (pos_ < chunk_.size()) return true;
  if (eof_ || failed_) return false;
  Result<std::string_view> r = next_();
  if (!r) {
    failed_ = r.error();
    return false;
  }
  // chunk_ is still the old one here, so offset_ becomes the position where the new one begins:
  // after a first chunk of 100 bytes, pos_ 5 is reported as offset 105.
  offset_ += chunk_.size();
  chunk_ = *r;
  pos_ = 0;
  if (chunk_.empty()) eof_ = true;
  return !chunk_.empty();
}

int JsonReader::Peek() {
  return fill() ? static_cast<unsigned char>(chunk_[pos_]) : -1;
}

int JsonReader::Get() {
  int c = Peek();
  if (c >= 0) ++pos_;
  return c;
}

void JsonReader::syntaxError(int c) {
  if (failed_) return;
  if (c < 0) {
    failed_ = Error{name_ + ": unexpected end of input"};
    return;
  }
  char buf[64];
  unsigned long long at = offset_ + pos_;
  if (c >= 0x20 && c < 0x7F && c != '\'') {
    std::snprintf(buf, sizeof buf, "invalid character '%c' at offset %llu", c,
                  at);
  } else {
    std::snprintf(buf, sizeof buf, "invalid character '\\x%02x' at offset %llu",
                  c, at);
  }
  failed_ = Error{name_ + ": " + buf};
}

void JsonReader::Reject(int c) {
  // Get has moved past the byte, and stepping back makes the reported offset its own. This can't
  // leave the chunk, because Get loads a new one only before taking a byte.
  if (c >= 0) --pos_;
  syntaxError(c);
}

void JsonReader::FailWith(std::string_view message) {
  if (!failed_) failed_ = Error{name_ + ": " + std::string(message)};
}

void JsonReader::SkipSpace() {
  for (int c = Peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r';
       c = Peek())
    ++pos_;
}

bool JsonReader::Expect(char want) {
  int c = Peek();
  if (c != static_cast<unsigned char>(want)) {
    syntaxError(c);
    return false;
  }
  ++pos_;
  return true;
}

void JsonReader::Literal(std::string_view word) {
  for (char w : word) {
    if (!Expect(w)) return;
  }
}

bool JsonReader::String(std::string* out) {
  if (!Expect('"')) return false;
  std::string raw;    // bytes between escapes, validated when flushed
  uint32_t high = 0;  // a high surrogate waiting for its pair
  auto flush = [&] {
    std::string_view s = raw;
    while (!s.empty()) {
      uint32_t cp = 0;
      size_t len = DecodeUtf8(s, &cp);
      // One bad byte costs one U+FFFD, and decoding resumes at the byte after it.
      if (len == 0) {
        AppendUtf8(*out, kReplacement);
        s.remove_prefix(1);
      } else {
        out->append(s.substr(0, len));
        s.remove_prefix(len);
      }
    }
    raw.clear();
  };
  auto unpaired = [&] {
    // raw is empty while high is set, so the replacement lands ahead of the text that follows it.
    if (high != 0) AppendUtf8(*out, kReplacement);
    high = 0;
  };
  for (;;) {
    int c = Get();
    if (c < 0) {
      syntaxError(c);
      return false;
    }
    if (c == '"') break;
    if (c < 0x20) {
      Reject(c);
      return false;
    }
    if (c != '\\') {
      unpaired();
      raw += static_cast<char>(c);
      continue;
    }
    flush();
    int e = Get();
    if (e != 'u') unpaired();
    switch (e) {
      case '"':
        *out += '"';
        break;
      case '\\':
        *out += '\\';
        break;
      case '/':
        *out += '/';
        break;
      case 'b':
        *out += '\b';
        break;
      case 'f':
        *out += '\f';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      case 't':
        *out += '\t';
        break;
      case 'u': {
        int32_t u = hex4();
        if (u < 0) return false;
        uint32_t cp = static_cast<uint32_t>(u);
        if (high != 0 && cp >= 0xDC00 && cp < 0xE000) {
          AppendUtf8(*out, 0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00));
          high = 0;
          break;
        }
        // A high half still waiting here was not followed by a low one: it becomes U+FFFD, and the
        // new value is judged by itself, perhaps as the next high half.
        unpaired();
        if (cp >= 0xD800 && cp < 0xDC00) {
          high = cp;
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          AppendUtf8(*out, kReplacement);
        } else {
          AppendUtf8(*out, cp);
        }
        break;
      }
      default:
        Reject(e);
        return false;
    }
  }
  unpaired();
  flush();
  return true;
}

int32_t JsonReader::hex4() {
  int32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int c = Get();
    int d = c < 0 ? -1 : HexDigitValue(static_cast<char>(c));
    if (d < 0) {
      Reject(c);
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

bool JsonReader::Number(std::string* text, bool* integer) {
  *integer = true;
  // Characters past the fortieth are still checked but not stored, so a very long number can't
  // grow the text without bound.
  auto take = [&] {
    if (text->size() < 40)
      *text += static_cast<char>(Get());
    else
      Get();
  };
  auto digits = [&]() -> bool {
    int c = Peek();
    if (c < '0' || c > '9') {
      syntaxError(c);
      return false;
    }
    while (c >= '0' && c <= '9') {
      take();
      c = Peek();
    }
    return true;
  };
  // A minus sign, a fraction or an exponent clears `integer`, so "-5" and "1e3" both come out as
  // false.
  if (Peek() == '-') {
    take();
    *integer = false;
  }
  int c = Peek();
  // A leading zero stands alone: of "012" only the 0 is taken, and the 1 is left for the caller to
  // meet.
  if (c == '0') {
    take();
  } else if (!digits()) {
    return false;
  }
  if (Peek() == '.') {
    take();
    *integer = false;
    if (!digits()) return false;
  }
  c = Peek();
  if (c == 'e' || c == 'E') {
    take();
    *integer = false;
    c = Peek();
    if (c == '+' || c == '-') take();
    if (!digits()) return false;
  }
  return true;
}

// Keeps its own stack in `open` instead of recursing, so deep input doesn't use up the call stack.
// Returns the kind of the outermost value, or "" with the error in failed_.
std::string_view JsonReader::Skip(int depth) {
  std::vector<char> open;  // '[' or '{' of each container being read
  std::string_view kind;
  std::string scratch;
  auto member_key = [&]() -> bool {
    SkipSpace();
    scratch.clear();
    if (!String(&scratch)) return false;
    SkipSpace();
    return Expect(':');
  };
  for (;;) {
    SkipSpace();
    int c = Peek();
    std::string_view k;
    bool opened = false;
    switch (c) {
      case '"':
        scratch.clear();
        String(&scratch);
        k = "string";
        break;
      case 'n':
        Literal("null");
        k = "null";
        break;
      case 't':
        Literal("true");
        k = "bool";
        break;
      case 'f':
        Literal("false");
        k = "bool";
        break;
      case '[':
      case '{': {
        ++pos_;
        k = c == '[' ? "array" : "object";
        SkipSpace();
        char close = c == '[' ? ']' : '}';
        // An empty container is complete at once and is never pushed, so it doesn't add to the
        // depth.
        if (Peek() == close) {
          ++pos_;
        } else {
          open.push_back(static_cast<char>(c));
          opened = true;
        }
        break;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          std::string text;
          bool integer = false;
          Number(&text, &integer);
          k = "number";
          break;
        }
        syntaxError(c);
        return "";
    }
    if (failed_) return "";
    if (kind.empty()) kind = k;
    if (depth + static_cast<int>(open.size()) > kMaxDepth) {
      FailWith("exceeded max depth");
      return "";
    }
    if (opened) {
      if (open.back() == '{' && !member_key()) return "";
      continue;
    }
    // A value is complete: close what it completes, or go on after a comma.
    for (;;) {
      if (open.empty()) return kind;
      SkipSpace();
      int d = Get();
      char close = open.back() == '[' ? ']' : '}';
      if (d == close) {
        // Closing a container completes a value of the one around it: for "[[1]]" this loop pops
        // twice and returns "array".
        open.pop_back();
        continue;
      }
      if (d == ',') {
        // An object needs another key after a comma, so a trailing one fails in member_key; in an
        // array it fails in the switch above.
        if (open.back() == '{' && !member_key()) return "";
        break;
      }
      Reject(d);
      return "";
    }
  }
}

}  // namespace vorlets
