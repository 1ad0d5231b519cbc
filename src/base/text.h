// Byte-level text rules shared by every layer: ASCII case, white space,
// decimal numbers, hexadecimal digits and percent escapes, URL scheme
// characters. None of them looks at the locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlets {

// 'A'..'Z' to 'a'..'z'; every other byte unchanged.
char AsciiLower(char c);
std::string AsciiLower(std::string_view text);

// Space, tab, line feed, vertical tab, form feed, carriage return.
bool IsAsciiSpace(char c);

// Splits `text` at runs of white space (ASCII blanks, tabs, line breaks and
// the other Unicode space characters); leading and trailing white space
// yield no field.
std::vector<std::string> SplitFields(std::string_view text);

// Decimal digits only (no sign, no blank), 0 .. 2^64-1.
std::optional<uint64_t> ParseUint64(std::string_view text);
// Decimal digits with an optional leading '+' or '-', within int64.
std::optional<int64_t> ParseInt64(std::string_view text);

// 0..15 for a hexadecimal digit of either case, -1 for any other byte.
int HexDigitValue(char c);

// Decodes each %XX escape once ("+" stays "+"). nullopt for a '%' not
// followed by two hexadecimal digits, and with `refuse_nul` for an escape
// that yields a NUL byte.
std::optional<std::string> PercentDecode(std::string_view text,
                                         bool refuse_nul);

// `text` with every byte for which `keep` is false written as %XX (upper-case
// hexadecimal digits); the kept bytes stand as themselves.
std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char));

// A character that may stand in a URL scheme: a letter, or after the first
// character also a digit, '+', '-' or '.'.
bool IsSchemeChar(char c, bool first);

}  // namespace vorlets
