#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace vorlets {

// Scans one integer from a byte source: white space (newlines included) is
// skipped, then an optional sign and an integer literal: decimal, a leading
// 0 for octal, 0b / 0o / 0x (either case) for binary, octal, hexadecimal,
// underscores between digits. Scanning stops at the first byte that can't
// continue the number. No number, a malformed literal, a value outside the
// signed 64-bit range or the end of input give nothing.
//
// `Peek` returns the next byte without consuming it, or nothing at the end
// of input; `Consume` consumes it.
struct ByteSource {
  std::function<std::optional<char>()> Peek;
  std::function<void()> Consume;
};
std::optional<int64_t> ScanInteger(const ByteSource& in);

// ScanInteger over standard input read through a 4096-byte buffer.
std::optional<int64_t> ScanIntegerFromStdin();

}  // namespace vorlets
