/*
 * Reads a Manifest from JSON and writes one back as compact JSON. On the way in, Decoder drives a
 * JsonReader: object() walks the top-level members, matchField() maps a key to a Field, and
 * value() fills that field or notes a type error. Failures stay in the reader or in the decoder
 * until finish() picks the one to return. The way out shares no state with this: EncodeManifest()
 * appends fixed key texts and passes each string through appendText().
 */
#include "archive/manifest.h"

#include "archive/json_reader.h"
#include "base/text.h"
#include "base/utf8.h"

namespace vorlets {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// The key matches the (lower-case ASCII) field name under Unicode simple case
// folding. Besides the ASCII letters themselves, only U+017F (long s, folds
// to s) and U+212A (Kelvin sign, folds to k) fold onto ASCII letters.
bool foldEquals(std::string_view key, std::string_view field) {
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
  // Bytes left over mean a longer key: "names" matches all of "name" but stops at 4 of 5.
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

// Keys must be lower-case ASCII, since foldEquals derives the upper-case form from the field's
// letter alone.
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

Field matchField(std::string_view key) {
  for (const auto& f : kFields) {
    if (key == f.Key) return f.F;
  }
  for (const auto& f : kFields) {
    if (foldEquals(key, f.Key)) return f.F;
  }
  return Field::kNone;
}

std::string_view fieldKey(Field f) {
  for (const auto& k : kFields) {
    if (k.F == f) return k.Key;
  }
  return "";
}

// The manifest's rules over the tokens of a JsonReader. A type error is
// recorded and reported only once the whole value has been read: a syntax
// error later in the input wins over it.
class Decoder {
 public:
  // Good for one Run(): the reader's position and the first type error are not reset.
  explicit Decoder(const ChunkSource& next) : in_(next, "manifest.json") {}

  Result<Manifest> Run() {
    Manifest m;
    in_.SkipSpace();
    // Must come before AtEnd(), which is also true after the source failed; the source's error
    // would otherwise turn into "end of input".
    if (in_.Failed()) return finish(m);
    if (in_.AtEnd()) return Fail("manifest.json: end of input");
    int c = in_.Peek();
    if (c == 'n') {
      in_.Literal("null");
    } else if (c == '{') {
      object(m);
    } else {
      // After a failure the kind is empty and the message below incomplete, but finish() then
      // returns the reader's failure instead.
      std::string_view kind = in_.Skip(0);
      typeError(
          std::string("manifest.json: the manifest must be an object, not ") +
          std::string(kind));
    }
    return finish(m);
  }

 private:
  Result<Manifest> finish(Manifest& m) {
    if (in_.Failed()) return std::unexpected(in_.Failure());
    if (type_error_) return Fail(*type_error_);
    return std::move(m);
  }

  // The first type error stays: {"name":1,"version":2} reports "name".
  void typeError(std::string msg) {
    if (!type_error_) type_error_ = std::move(msg);
  }

  // The top-level object: each member's key picks the field its value fills.
  void object(Manifest& m) {
    const int depth = 0;
    if (!in_.Expect('{')) return;
    in_.SkipSpace();
    if (in_.Peek() == '}') {
      in_.Advance();
      return;
    }
    // An empty object was handled above, so after a comma a key must follow: in {"name":"a",} the
    // "}" goes to String(), not to the end test.
    for (;;) {
      in_.SkipSpace();
      std::string key;
      if (!in_.String(&key)) return;
      in_.SkipSpace();
      if (!in_.Expect(':')) return;
      in_.SkipSpace();
      Field f = matchField(key);
      if (f == Field::kNone) {
        in_.Skip(depth + 1);
      } else {
        value(m, f, depth + 1);
      }
      // Neither Skip() nor value() is checked for success above, so a failure inside the member is
      // caught here.
      if (in_.Failed()) return;
      in_.SkipSpace();
      int d = in_.Get();
      if (d == '}') return;
      if (d != ',') {
        in_.Reject(d);
        return;
      }
    }
  }

  void wrongType(Field f, std::string_view kind, std::string_view want) {
    typeError("manifest.json: \"" + std::string(fieldKey(f)) + "\" takes " +
              std::string(want) + ", not " + std::string(kind));
  }

  // Null is accepted for every field but clears only the dependencies: {"name":"a","name":null}
  // keeps "a", while a null after a dependency list makes the list absent again.
  void value(Manifest& m, Field f, int depth) {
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
    int c = in_.Peek();
    if (c == 'n') {
      in_.Literal("null");
      if (f == Field::kDependencies) m.Dependencies.reset();
      return;
    }
    if (text != nullptr) {
      if (c == '"') {
        std::string s;
        if (in_.String(&s)) *text = std::move(s);
        return;
      }
      // Skip() runs as an argument, so the unwanted value is consumed before the error is noted
      // and object() can go on at the next comma or brace.
      wrongType(f, in_.Skip(depth), "a string");
      return;
    }
    if (f == Field::kSerial) {
      // A minus sign is let through to Number() so that the error can quote the number itself,
      // such as -1, rather than just its kind.
      if (c == '-' || (c >= '0' && c <= '9')) {
        std::string num;
        bool integer = false;
        if (!in_.Number(&num, &integer)) return;
        std::optional<uint64_t> v = integer ? ParseUint64(num) : std::nullopt;
        // Number() keeps at most 40 bytes, so a text of 40 may have been cut and is refused. The
        // largest serial has 20 digits, so no valid one is lost.
        if (v && num.size() < 40) {
          m.Serial = *v;
        } else {
          typeError(
              "manifest.json: \"serial\" takes an integer from 0 to "
              "18446744073709551615, not " +
              (num.size() < 40 ? num : num.substr(0, 39) + "..."));
        }
        return;
      }
      wrongType(f, in_.Skip(depth), "a number");
      return;
    }
    // Dependencies: an array of strings.
    if (c != '[') {
      wrongType(f, in_.Skip(depth), "an array of strings");
      return;
    }
    in_.Advance();
    // Collected apart from the manifest, so a repeated key replaces the earlier list instead of
    // adding to it.
    std::vector<std::string> deps;
    in_.SkipSpace();
    if (in_.Peek() == ']') {
      in_.Advance();
      // Sets an empty list, which EncodeManifest writes as [] where an absent one gives null.
      m.Dependencies = std::move(deps);
      return;
    }
    for (;;) {
      in_.SkipSpace();
      if (in_.Peek() == '"') {
        std::string s;
        if (!in_.String(&s)) return;
        deps.push_back(std::move(s));
      } else {
        // Null is no exception among the elements: [null] is a type error. The loop still reads
        // on, as a later syntax error takes precedence.
        std::string_view kind = in_.Skip(depth + 1);
        if (in_.Failed()) return;
        wrongType(f, std::string("an array holding ") + std::string(kind),
                  "an array of strings");
      }
      in_.SkipSpace();
      int d = in_.Get();
      if (d == ']') break;
      if (d != ',') {
        in_.Reject(d);
        return;
      }
    }
    m.Dependencies = std::move(deps);
  }

  JsonReader in_;
  std::optional<std::string> type_error_;
};

void appendText(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  while (!s.empty()) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(s, &cp);
    // Drops one byte per replacement, so the loop always moves forward.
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

// The source yields the whole text once and then an empty chunk, the end mark. Empty text is thus
// an end of input at once.
Result<Manifest> DecodeManifest(std::string_view json) {
  bool given = false;
  ChunkSource once = [&]() -> Result<std::string_view> {
    if (given) return std::string_view();
    given = true;
    return json;
  };
  return DecodeManifest(once);
}

std::string EncodeManifest(const Manifest& m) {
  std::string out = "{\"name\":";
  appendText(out, m.Name);
  out += ",\"version\":";
  appendText(out, m.Version);
  out += ",\"description\":";
  appendText(out, m.Description);
  out += ",\"dependencies\":";
  if (!m.Dependencies) {
    out += "null";
  } else {
    out += '[';
    for (size_t i = 0; i < m.Dependencies->size(); ++i) {
      if (i > 0) out += ',';
      appendText(out, (*m.Dependencies)[i]);
    }
    out += ']';
  }
  out += ",\"author\":";
  appendText(out, m.Author);
  out += ",\"family\":";
  appendText(out, m.Family);
  out += ",\"serial\":";
  out += std::to_string(m.Serial);
  out += '}';
  return out;
}

}  // namespace vorlets
