/*
 * Turns manifest.json text into a Manifest and back. Decoding consumes the chunks of a ChunkSource
 * byte by byte: Object reads a key, MatchField finds its field, and Value stores what fits, while
 * Skip reads over unknown or wrongly typed values. The parse steps share the input position and
 * two error slots: failed_ ends the parse, whereas type_error_ waits until the parse is over and
 * counts only if nothing failed. Encoding writes the fields in a fixed order, with their text
 * escaped by AppendText.
 */
#include "pkg/manifest.h"

#include <cstdio>

#include "base/text.h"
#include "base/utf8.h"

namespace vorlets {
namespace {

// Limits how many containers may be open at once, so nested input can't grow the stack in Skip
// without end.
constexpr int kMaxDepth = 10000;
constexpr uint32_t kReplacement = 0xFFFD;

// The lead byte holds the length and the top bits, and each later byte holds six more: U+FFFD
// becomes EF BF BD. `cp` must not exceed 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The key matches the (lower-case ASCII) field name under Unicode simple case
// folding. Besides the ASCII letters themselves, only U+017F (long s, folds
// to s) and U+212A (Kelvin sign, folds to k) fold onto ASCII letters.
bool FoldEquals(std::string_view key, std::string_view field) {
  // `i` counts bytes of the key while the loop counts letters of the field, as a folded letter may
  // take more than one byte. "serial" written with a long s is 7 bytes long and matches with i at
  // 7; "names" against "name" stops with i at 4 of 5 and fails.
  size_t i = 0;
  for (char f : field) {
    if (i >= key.size()) return false;
    uint32_t cp = 0;
    size_t len = DecodeUtf8(key.substr(i), &cp);
    if (len == 0) return false;
    i += len;
    bool same =
        cp == static_cast<unsigned char>(f) ||
        (f >= 'a' && f <= 'z' && cp == static_cast<uint32_t>(f - 'a' + 'A')) ||
        (f == 's' && cp == 0x17F) || (f == 'k' && cp == 0x212A);
    if (!same) return false;
  }
  return i == key.size();
}

enum class Field {
  kNone,
  kName,
  kVersion,
  kDescription,
  kDependencies,
  kAuthor,
  kFamily,
  kSerial
};

constexpr struct {
  std::string_view Key;
  Field F;
} kFields[] = {
    {"name", Field::kName},
    {"version", Field::kVersion},
    {"description", Field::kDescription},
    {"dependencies", Field::kDependencies},
    {"author", Field::kAuthor},
    {"family", Field::kFamily},
    {"serial", Field::kSerial},
};

Field MatchField(std::string_view key) {
  for (const auto& f : kFields) {
    if (key == f.Key) return f.F;
  }
  // No two keys of the table fold to the same name, so the exact pass above only saves decoding
  // and never changes the answer.
  for (const auto& f : kFields) {
    if (FoldEquals(key, f.Key)) return f.F;
  }
  return Field::kNone;
}

std::string_view FieldKey(Field f) {
  for (const auto& k : kFields) {
    if (k.F == f) return k.Key;
  }
  return "";
}

// A pull parser over the chunks of a ChunkSource.
class Decoder {
 public:
  explicit Decoder(const ChunkSource& next) : next_(next) {}

  Result<Manifest> Run() {
    Manifest m;
    SkipSpace();
    // A failing source also looks like the end of input, so this test comes first to return the
    // source's own error.
    if (failed_) return Finish(m);
    if (AtEnd()) return Fail("manifest.json: end of input");
    int c = Peek();
    if (c == 'n') {
      // A null manifest is accepted and leaves all fields at their defaults.
      Literal("null");
    } else if (c == '{') {
      Object(m);
    } else {
      // The value is read to its end, so a syntax error inside it is reported in place of the type
      // error.
      std::string_view kind = Skip(0);
      TypeError(
          std::string("manifest.json: the manifest must be an object, not ") +
          std::string(kind));
    }
    return Finish(m);
  }

 private:
  Result<Manifest> Finish(Manifest& m) {
    // A syntax or source failure outranks a type error, even one met earlier in the text.
    if (failed_) return std::unexpected(*failed_);
    if (type_error_) return Fail(*type_error_);
    return std::move(m);
  }

  // --- input ---
  bool Fill() {
    // A new chunk is fetched only when a byte is wanted and the old one is used up. After a
    // successful Get, pos_ is therefore at least 1, and a single `--pos_` puts that byte back even
    // at a chunk's end.
    if (pos_ < chunk_.size()) return true;
    if (eof_ || failed_) return false;
    Result<std::string_view> r = next_();
    if (!r) {
      failed_ = r.error();
      return false;
    }
    // Adds the length of the finished chunk before it is replaced: after chunks of 4 and 3 bytes,
    // the third starts at offset 7.
    offset_ += chunk_.size();
    chunk_ = *r;
    pos_ = 0;
    // An empty chunk is the end mark, so a source must not return one in the middle of the input.
    if (chunk_.empty()) eof_ = true;
    return !chunk_.empty();
  }
  bool AtEnd() { return !Fill(); }
  int Peek() { return Fill() ? static_cast<unsigned char>(chunk_[pos_]) : -1; }
  int Get() {
    int c = Peek();
    if (c >= 0) ++pos_;
    return c;
  }

  void SyntaxError(int c) {
    // The first failure is kept. When the source failed, c is -1 as well, and this return
    // preserves the source's error instead of reporting an unexpected end.
    if (failed_) return;
    if (c < 0) {
      failed_ = Error{"manifest.json: unexpected end of input"};
      return;
    }
    char buf[96];
    // The offset is right only while the offending byte is still unread, which is why callers that
    // took it with Get step back first.
    uint64_t at = offset_ + pos_;
    // Control bytes, bytes from 0x7F up and the quote itself are shown in hex, so the quoted
    // character in the message stays readable.
    if (c >= 0x20 && c < 0x7F && c != '\'') {
      std::snprintf(buf, sizeof buf,
                    "manifest.json: invalid character '%c' at offset %llu", c,
                    static_cast<unsigned long long>(at));
    } else {
      std::snprintf(buf, sizeof buf,
                    "manifest.json: invalid character '\\x%02x' at offset %llu",
                    c, static_cast<unsigned long long>(at));
    }
    failed_ = Error{buf};
  }
  void TypeError(std::string msg) {
    // Only the first type error is kept; parsing goes on after it to find syntax errors.
    if (!type_error_) type_error_ = std::move(msg);
  }

  void SkipSpace() {
    for (int c = Peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r';
         c = Peek())
      ++pos_;
  }
  bool Expect(char want) {
    int c = Peek();
    if (c != static_cast<unsigned char>(want)) {
      SyntaxError(c);
      return false;
    }
    ++pos_;
    return true;
  }
  void Literal(std::string_view word) {
    for (char w : word) {
      if (!Expect(w)) return;
    }
  }

  // --- values ---
  // A string, its escapes decoded and invalid UTF-8 replaced byte by byte.
  // A \u escape of a high surrogate pairs with a directly following \u
  // escape of a low one; an unpaired surrogate becomes U+FFFD.
  bool String(std::string* out) {
    if (!Expect('"')) return false;
    std::string raw;    // bytes between escapes, validated when flushed
    uint32_t high = 0;  // a high surrogate waiting for its pair
    // Decoding whole runs, not single chunks, keeps a character that is split between two chunks
    // intact. Each byte that starts no valid sequence becomes one U+FFFD, so 61 FF 62 comes out as
    // "a", U+FFFD, "b".
    auto flush = [&] {
      std::string_view s = raw;
      while (!s.empty()) {
        uint32_t cp = 0;
        size_t len = DecodeUtf8(s, &cp);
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
      if (high != 0) AppendUtf8(*out, kReplacement);
      high = 0;
    };
    for (;;) {
      int c = Get();
      if (c < 0) {
        SyntaxError(c);
        return false;
      }
      if (c == '"') break;
      if (c < 0x20) {
        --pos_;
        SyntaxError(c);
        return false;
      }
      if (c != '\\') {
        // The waiting surrogate must be settled before the new byte is stored, or its U+FFFD would
        // end up after later text.
        unpaired();
        raw += static_cast<char>(c);
        continue;
      }
      // Writes the plain bytes so far, to keep them ahead of the character the escape yields.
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
          int32_t u = Hex4();
          if (u < 0) return false;
          uint32_t cp = static_cast<uint32_t>(u);
          if (high != 0 && cp >= 0xDC00 && cp < 0xE000) {
            AppendUtf8(*out, 0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00));
            high = 0;
            break;
          }
          // Reached when no pair was formed: an earlier high surrogate becomes U+FFFD, and this
          // one may start a new wait.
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
          if (e >= 0) --pos_;
          SyntaxError(e);
          return false;
      }
    }
    unpaired();
    flush();
    return true;
  }
  int32_t Hex4() {
    int32_t v = 0;
    // Exactly four digits are needed, in either case. The result is at most 0xFFFF, so -1 can't be
    // mistaken for a value.
    for (int i = 0; i < 4; ++i) {
      int c = Get();
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) {
        if (c >= 0) --pos_;
        SyntaxError(c);
        return -1;
      }
      v = v * 16 + d;
    }
    return v;
  }

  // A number by the JSON grammar; its text goes to `text` (kept short: only
  // integers that fit are of interest, the rest just needs validating).
  bool Number(std::string* text, bool* integer) {
    *integer = true;
    // Every character is consumed, but only the first 40 are stored. A text of 40 may thus be cut
    // short, while the largest uint64_t needs just 20 digits.
    auto take = [&] {
      if (text->size() < 40)
        *text += static_cast<char>(Get());
      else
        Get();
    };
    auto digits = [&]() -> bool {
      int c = Peek();
      // At least one digit is required, which refuses "-", "1." and "1e".
      if (c < '0' || c > '9') {
        SyntaxError(c);
        return false;
      }
      while (c >= '0' && c <= '9') {
        take();
        c = Peek();
      }
      return true;
    };
    if (Peek() == '-') {
      take();
      *integer = false;
    }
    int c = Peek();
    // A leading zero stands alone: of "012" only "0" is taken, and the caller then fails on the
    // "1" where it wants a comma or a closing bracket.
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

  // Reads and discards any value, nested ones included, without recursion
  // (an explicit stack of the open arrays and objects). Returns the kind of
  // the value for type errors.
  std::string_view Skip(int depth) {
    std::vector<char> open;  // '[' or '{' of each container being read
    std::string_view kind;
    std::string scratch;
    // Reads a key and its colon, leaving the input at the member's value. It has to run after each
    // "{" of a non-empty object and after each comma inside one, before the outer loop reads on.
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
          // An empty container is complete at once and never goes on the stack. Since this is the
          // only place that allows a close right after the opening, "[1,]" fails at the bracket.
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
          SyntaxError(c);
          return "";
      }
      // String, Literal and Number are called without looking at their results, so their failures
      // are caught here.
      if (failed_) return "";
      // Set by the first value only, which is the outermost one; nested values don't change it.
      if (kind.empty()) kind = k;
      // `depth` counts the containers the caller has open, which aren't on this stack.
      if (depth + static_cast<int>(open.size()) > kMaxDepth) {
        failed_ = Error{"manifest.json: exceeded max depth"};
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
          // The closed container is itself a finished value of its parent, so the loop checks what
          // follows it. In "[[1]]" the two brackets after the 1 empty the stack one by one, and
          // "array" is returned.
          open.pop_back();
          continue;
        }
        if (d == ',') {
          if (open.back() == '{' && !member_key()) return "";
          break;
        }
        if (d >= 0) --pos_;
        SyntaxError(d);
        return "";
      }
    }
  }

  // The top-level object: each member's key picks the field its value fills.
  void Object(Manifest& m) {
    const int depth = 0;
    if (!Expect('{')) return;
    SkipSpace();
    if (Peek() == '}') {
      ++pos_;
      return;
    }
    for (;;) {
      SkipSpace();
      std::string key;
      // Also refuses a trailing comma: after "," a key must follow, so a "}" is a syntax error.
      if (!String(&key)) return;
      SkipSpace();
      if (!Expect(':')) return;
      SkipSpace();
      Field f = MatchField(key);
      if (f == Field::kNone) {
        Skip(depth + 1);
      } else {
        // A repeated key is simply stored again, so the last non-null value wins.
        Value(m, f, depth + 1);
      }
      if (failed_) return;
      SkipSpace();
      int d = Get();
      if (d == '}') return;
      if (d != ',') {
        if (d >= 0) --pos_;
        SyntaxError(d);
        return;
      }
    }
  }

  void WrongType(Field f, std::string_view kind, std::string_view want) {
    TypeError("manifest.json: \"" + std::string(FieldKey(f)) + "\" takes " +
              std::string(want) + ", not " + std::string(kind));
  }

  void Value(Manifest& m, Field f, int depth) {
    // Stays null for the dependencies and the serial, which are handled separately below.
    std::string* text = nullptr;
    switch (f) {
      case Field::kName:
        text = &m.Name;
        break;
      case Field::kVersion:
        text = &m.Version;
        break;
      case Field::kDescription:
        text = &m.Description;
        break;
      case Field::kAuthor:
        text = &m.Author;
        break;
      case Field::kFamily:
        text = &m.Family;
        break;
      default:
        break;
    }
    int c = Peek();
    if (c == 'n') {
      Literal("null");
      // Null clears the dependencies, but any other field keeps the value it had.
      if (f == Field::kDependencies) m.Dependencies.reset();
      return;
    }
    if (text != nullptr) {
      if (c == '"') {
        // Decoded into a local string, so a string that breaks off leaves the field untouched.
        std::string s;
        if (String(&s)) *text = std::move(s);
        return;
      }
      WrongType(f, Skip(depth), "a string");
      return;
    }
    if (f == Field::kSerial) {
      if (c == '-' || (c >= '0' && c <= '9')) {
        std::string num;
        bool integer = false;
        if (!Number(&num, &integer)) return;
        // A sign, fraction or exponent rules a number out whatever its value, so "-0", "1.0" and
        // "1e3" are type errors.
        std::optional<uint64_t> v = integer ? ParseUint64(num) : std::nullopt;
        if (v && num.size() < 40) {
          m.Serial = *v;
        } else {
          TypeError(
              "manifest.json: \"serial\" takes an integer from 0 to "
              "18446744073709551615, not " +
              (num.size() < 40 ? num : num.substr(0, 39) + "..."));
        }
        return;
      }
      WrongType(f, Skip(depth), "a number");
      return;
    }
    // Dependencies: an array of strings.
    if (c != '[') {
      WrongType(f, Skip(depth), "an array of strings");
      return;
    }
    ++pos_;
    // Collected apart and stored only once the closing bracket is read; a second list replaces the
    // first and isn't added to it.
    std::vector<std::string> deps;
    SkipSpace();
    if (Peek() == ']') {
      ++pos_;
      m.Dependencies = std::move(deps);
      return;
    }
    for (;;) {
      SkipSpace();
      if (Peek() == '"') {
        std::string s;
        if (!String(&s)) return;
        deps.push_back(std::move(s));
      } else {
        // A wrong element doesn't end the loop: the rest of the array is still checked for syntax.
        // The extra level stands for this array, which Skip doesn't see.
        std::string_view kind = Skip(depth + 1);
        if (failed_) return;
        WrongType(f, std::string("an array holding ") + std::string(kind),
                  "an array of strings");
      }
      SkipSpace();
      int d = Get();
      if (d == ']') break;
      if (d != ',') {
        if (d >= 0) --pos_;
        SyntaxError(d);
        return;
      }
    }
    m.Dependencies = std::move(deps);
  }

  // Held by reference, so the source must outlive the decoder.
  const ChunkSource& next_;
  // A view of the source's bytes, not a copy: they must stay valid until the next chunk is asked
  // for.
  std::string_view chunk_;
  size_t pos_ = 0;
  uint64_t offset_ = 0;  // offset of chunk_ in the whole input
  bool eof_ = false;
  std::optional<Error> failed_;
  std::optional<std::string> type_error_;
};

// Appends `s` as a quoted JSON string, one code point at a time. Characters with no escape of
// their own are copied as their original bytes.
void AppendText(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  while (!s.empty()) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(s, &cp);
    if (len == 0) {  // not produced by the reader; kept valid on output
      AppendUtf8(out, kReplacement);
      s.remove_prefix(1);
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      // JSON doesn't require this escape, nor those for ">", "&", U+2028 and U+2029; a JSON reader
      // gets the same characters back.
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      case 0x2028:
        out += "\\u2028";
        break;
      case 0x2029:
        out += "\\u2029";
        break;
      default:
        if (cp < 0x20) {
          out += "\\u00";
          out += kHex[cp >> 4];
          out += kHex[cp & 0xF];
        } else {
          out.append(s.substr(0, len));
        }
    }
    s.remove_prefix(len);
  }
  out += '"';
}

}  // namespace

Result<Manifest> DecodeManifest(const ChunkSource& next) {
  return Decoder(next).Run();
}

Result<Manifest> DecodeManifest(std::string_view json) {
  bool given = false;
  ChunkSource once = [&]() -> Result<std::string_view> {
    // The second call reports the end of input. An empty `json` already does so on the first call
    // and fails as "end of input".
    if (given) return std::string_view();
    given = true;
    return json;
  };
  return DecodeManifest(once);
}

std::string EncodeManifest(const Manifest& m) {
  std::string out = "{\"name\":";
  AppendText(out, m.Name);
  out += ",\"version\":";
  AppendText(out, m.Version);
  out += ",\"description\":";
  AppendText(out, m.Description);
  out += ",\"dependencies\":";
  // Null and an empty list are written differently, and the decoder keeps them apart when it reads
  // them back.
  if (!m.Dependencies) {
    out += "null";
  } else {
    out += '[';
    for (size_t i = 0; i < m.Dependencies->size(); ++i) {
      if (i > 0) out += ',';
      AppendText(out, (*m.Dependencies)[i]);
    }
    out += ']';
  }
  out += ",\"author\":";
  AppendText(out, m.Author);
  out += ",\"family\":";
  AppendText(out, m.Family);
  out += ",\"serial\":";
  out += std::to_string(m.Serial);
  out += '}';
  return out;
}

}  // namespace vorlets
