// Log lines on standard error, and the fatal exit of the sharing service's
// executables.
//
// The program itself ends a run early only from its front end (cli's
// EndRun), from a failure passed up to it as a value (base/error.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace vorlets {

// "YYYY/MM/DD HH:MM:SS message" in local time, newline unless `message`
// already ends with one.
std::string FormatLogLine(std::string_view message, int64_t unix_seconds);
void LogLine(std::string_view message);

// One log line, then the process ends with status 1 at once; nothing is
// unwound, open databases and files are left to the operating system.
[[noreturn]] void Fatal(std::string_view message);

// Joins the operands of a fatal exit or abort: no separator, except one
// space between two adjacent operands of which neither is a text. Texts are
// strings; errors and numbers are not.
namespace join_detail {
struct Operand {
  std::string Text;
  bool IsText;
};
inline Operand ToOperand(std::string_view s) { return {std::string(s), true}; }
inline Operand ToOperand(const std::string& s) { return {s, true}; }
inline Operand ToOperand(const char* s) { return {s, true}; }
inline Operand ToOperand(const Error& e) { return {e.Message, false}; }
template <typename N>
requires std::is_arithmetic_v<N> Operand ToOperand(N n) {
  return {std::to_string(n), false};
}
std::string JoinOperands(const std::vector<Operand>& ops);
}  // namespace join_detail

template <typename... Args>
std::string Join(const Args&... args) {
  return join_detail::JoinOperands({join_detail::ToOperand(args)...});
}

}  // namespace vorlets
