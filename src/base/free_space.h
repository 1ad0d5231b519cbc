// How much room a file system has left, asked before the program writes
// something of a known size, so that a write that could not finish is
// refused before it begins.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace vorlets {

// The bytes an unprivileged writer may still take on the file system of
// `dir`, or of its nearest existing ancestor when `dir` doesn't exist yet.
Result<uint64_t> FreeBytes(const std::string& dir);

// Fails with "not enough free space in DIR for WHAT: N bytes needed, M
// bytes free" when the file system of `dir` holds fewer than `needed` free
// bytes. When the free space can't be learnt, nothing is refused.
Result<void> CheckFreeSpace(const std::string& dir, const std::string& what,
                            uint64_t needed);

}  // namespace vorlets
