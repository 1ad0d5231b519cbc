// Failures as values: an operation that can fail returns Result<T>, whose
// error carries the message text that callers print or log unchanged, and
// how the run goes on from it.
//
// Most failures are the caller's to report, and the run goes on. A few end
// the run, at one of two levels; they are passed up unchanged to the front
// end, which alone writes their log line (and report) and ends the process:
// - kExit, a fatal exit: one log line, then exit status 1 at once;
// - kPanic, an abort: the operations in progress have closed what they held
//   open on the way up; then one log line, the panic report ("panic: " + the
//   message and the call stack where the failure was made), exit status 2.
#pragma once

#include <cerrno>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace vorlets {

enum class Ending {
  kGoOn,   // reported by the caller (or not); the run goes on
  kExit,   // a fatal exit
  kPanic,  // an abort
};

// What failed, where a caller branches on it.
enum class ErrorKind {
  kOther,
  // SQLite failed: opening the database, preparing, binding or stepping a
  // statement. SqliteCode holds its (extended) result code.
  kSql,
  // SQLite failed because the file is not a database (an error page where
  // an index was expected, say): "file is not a database (26)".
  kNotADatabase,
  // An HTTP request that got no response at all (refused, unresolved, TLS
  // failure, unsupported scheme).
  kNoResponse,
};

struct Error {
  std::string Message;
  Ending End = Ending::kGoOn;
  // For kPanic: the return addresses of the call stack where the failure
  // was made, innermost first.
  std::vector<void*> Stack = {};
  ErrorKind Kind = ErrorKind::kOther;
  int SqliteCode = 0;  // for kSql and kNotADatabase
};

// True when `e` ends the run: its caller passes it up without reporting it.
inline bool EndsRun(const Error& e) { return e.End != Ending::kGoOn; }

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string msg) {
  return std::unexpected(Error{std::move(msg)});
}

// A failure that ends the run with a fatal exit.
inline std::unexpected<Error> FailExit(std::string msg) {
  return std::unexpected(Error{std::move(msg), Ending::kExit, {}});
}

// A failure that ends the run with an abort; the call stack is taken here.
std::unexpected<Error> FailPanic(std::string msg);

// The system's text for an errno value, first letter in lower case:
// "no such file or directory", "permission denied".
inline std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // An acronym ("EOF") keeps its case.
  if (!text.empty() && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = AsciiLower(text[0]);
  return text;
}

// A file-system failure: "open /x: no such file or directory". `what` is the
// operation and its path(s), as in "rename /a /b".
inline std::unexpected<Error> SysFail(std::string_view what, int err) {
  return Fail(std::string(what) + ": " + ErrnoText(err));
}

}  // namespace vorlets
