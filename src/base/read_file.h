// Whole-file reads of small files, bounded by the caller.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace vorlets {

// The bytes of the file at `path` from its start: all of them, or the first
// `limit` when the file is longer (a caller that must tell a longer file
// apart asks for one byte more than it accepts). `open_flags` are added to
// O_RDONLY | O_CLOEXEC, O_NOFOLLOW for instance. Failures read
// "open PATH: <system text>" and "read PATH: <system text>".
Result<std::string> ReadFile(const std::string& path, size_t limit,
                             int open_flags = 0);

// The same from a descriptor the caller opened (and checked) itself, read
// from its current offset; `path` names it in a failure.
Result<std::string> ReadOpenFile(int fd, const std::string& path, size_t limit);

}  // namespace vorlets
