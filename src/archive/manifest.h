// The package's metadata record, `manifest.json`, as it is read out of a
// package archive and as it is written into an install directory.
//
// The field rules and the writer are written here (over the token reader of
// json_reader.h) rather than taken from a JSON library because their rules bind
// byte for byte: a key that occurs twice keeps the later value, keys match
// exactly and then under Unicode simple case folding, invalid UTF-8 becomes
// U+FFFD instead of failing, the serial is an unsigned 64-bit integer without
// fraction or exponent, a type error is reported only after the whole value has
// been checked, and the writer emits seven keys in a fixed order with its own
// escape table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/json_reader.h"
#include "base/error.h"

namespace vorlets {

struct Manifest {
  std::string Name;
  std::string Version;
  std::string Description;
  // Absent (key missing or null), present and empty, or with members.
  std::optional<std::vector<std::string>> Dependencies;
  std::string Author;
  std::string Family;
  uint64_t Serial = 0;
};

// Reads one JSON value from the start of the bytes `next` yields, pulling no
// further than the value's end. The value must be an object or null.
// Failures: "manifest.json: end of input" for no value at all, "...:
// unexpected end of input", a syntax error naming the offending character and
// its offset, a type error naming the key, or the source's own failure.
Result<Manifest> DecodeManifest(const ChunkSource& next);
Result<Manifest> DecodeManifest(std::string_view json);

// The compact encoding: the seven keys in field order, no white space, no
// trailing newline.
std::string EncodeManifest(const Manifest& m);

}  // namespace vorlets
