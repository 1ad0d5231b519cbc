// Log lines on standard error and the two ways a run ends early.
//
// Fatal: one log line, then the process ends with status 1 at once; nothing
// is unwound, open databases and files are left to the operating system.
//
// Abort: one log line, then an AbortError is thrown. Unwinding runs the
// destructors of the operations in progress (database handles close); main
// catches it, writes "panic: " + message and the call stack captured at the
// abort to standard error, and returns 2. Nothing else in the program throws,
// and nothing but main catches.
#pragma once

#include <cstdint>
#include <exception>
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

[[noreturn]] void Fatal(std::string_view message);
[[noreturn]] void Abort(std::string_view message);

class AbortError : public std::exception {
 public:
  AbortError(std::string message, std::vector<void*> stack)
      : message_(std::move(message)), stack_(std::move(stack)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::vector<void*>& Stack() const { return stack_; }

 private:
  std::string message_;
  std::vector<void*> stack_;
};

// Writes the abort report: "panic: " + message, a blank line, the call stack.
void WriteAbortReport(const AbortError& e);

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
