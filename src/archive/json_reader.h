// A pull reader of JSON tokens over a stream of chunks, for readers whose
// rules are their own (see manifest.h). It never reads past the token it is
// asked for, keeps no more than the current chunk, and records the first
// failure, which later ones do not replace: callers test Failed() after
// each step that can fail.
//
// Failure texts start with the reader's name: "NAME: unexpected end of
// input", "NAME: invalid character 'x' at offset N" (a byte outside the
// printable ASCII range, and the quote, as '\xNN'), "NAME: exceeded max
// depth", or the source's own failure unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vorlets {

// Hands out the input chunk by chunk; an empty chunk is the end.
using ChunkSource = std::function<Result<std::string_view>()>;

class JsonReader {
 public:
  // Containers nested deeper than this fail Skip.
  static constexpr int kMaxDepth = 10000;

  // `next` must outlive the reader.
  JsonReader(const ChunkSource& next, std::string name);

  // The next byte without taking it; -1 at the end of the input or after the
  // source failed.
  int Peek();
  // Takes the next byte; -1 as for Peek.
  int Get();
  // Takes the byte Peek() returned.
  void Advance() { ++pos_; }
  bool AtEnd() { return !fill(); }

  // Skips blanks, tabs, line feeds and carriage returns.
  void SkipSpace();
  // Takes `want`, or fails with a syntax error at the byte found instead.
  bool Expect(char want);
  // Takes each byte of `word` by Expect.
  void Literal(std::string_view word);
  // The byte `c` just taken by Get is not allowed here: fails with a syntax
  // error at its offset (end of input when `c` is -1).
  void Reject(int c);
  // Fails with `message` after the name, unless a failure came first.
  void FailWith(std::string_view message);

  // A string, its escapes decoded and invalid UTF-8 replaced byte by byte
  // with U+FFFD. A \u escape of a high surrogate pairs with a directly
  // following \u escape of a low one; an unpaired surrogate becomes U+FFFD.
  bool String(std::string* out);
  // A number by the JSON grammar. Its first 40 bytes go to `text`;
  // `integer` tells whether it had neither sign, fraction nor exponent.
  bool Number(std::string* text, bool* integer);
  // Reads and discards any value, nested ones included, without recursion;
  // `depth` counts the containers already open around it. Returns the kind
  // of the value ("string", "null", "bool", "array", "object", "number"),
  // empty after a failure.
  std::string_view Skip(int depth);

  bool Failed() const { return failed_.has_value(); }
  const Error& Failure() const { return *failed_; }

 private:
  bool fill();
  void syntaxError(int c);
  int32_t hex4();

  const ChunkSource& next_;
  std::string name_;
  std::string_view chunk_;
  size_t pos_ = 0;
  uint64_t offset_ = 0;  // offset of chunk_ in the whole input
  bool eof_ = false;
  std::optional<Error> failed_;
};

}  // namespace vorlets
