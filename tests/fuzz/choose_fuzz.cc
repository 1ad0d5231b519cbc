// The choice scanner on arbitrary input: it never reads past the end and
// never consumes a byte it did not peek.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "cli/choose.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t pos = 0;
  bool peeked = false;
  vorlets::ByteSource in{
      [&]() -> std::optional<char> {
        if (pos >= size) return std::nullopt;
        peeked = true;
        return static_cast<char>(data[pos]);
      },
      [&]() {
        if (pos >= size || !peeked) std::abort();
        peeked = false;
        ++pos;
      },
  };
  (void)vorlets::ScanInteger(in);
  return 0;
}
