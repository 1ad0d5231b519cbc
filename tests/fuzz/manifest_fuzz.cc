// The manifest reader on arbitrary bytes, whole and in pieces: both must
// agree, and whatever it accepts must survive writing and reading again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "archive/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view json(reinterpret_cast<const char*>(data), size);
  vorlets::Result<vorlets::Manifest> whole = vorlets::DecodeManifest(json);
  // The same bytes handed out three at a time.
  size_t pos = 0;
  vorlets::ChunkSource chunks = [&]() -> vorlets::Result<std::string_view> {
    std::string_view piece = json.substr(pos, 3);
    pos += piece.size();
    return piece;
  };
  vorlets::Result<vorlets::Manifest> pieces = vorlets::DecodeManifest(chunks);
  if (whole.has_value() != pieces.has_value()) std::abort();
  if (!whole) {
    if (whole.error().Message != pieces.error().Message) std::abort();
    return 0;
  }
  std::string encoded = vorlets::EncodeManifest(*whole);
  vorlets::Result<vorlets::Manifest> again = vorlets::DecodeManifest(encoded);
  if (!again || vorlets::EncodeManifest(*again) != encoded) std::abort();
  return 0;
}
