// Failures as values: an operation that can fail returns Result<T>, whose
// error carries the message text that callers print or log unchanged.
#pragma once

#include <cerrno>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"

namespace vorlets {

struct Error {
  std::string Message;
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string msg) {
  return std::unexpected(Error{std::move(msg)});
}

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
