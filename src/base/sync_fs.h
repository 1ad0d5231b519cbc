// Making written files durable in one step.
#pragma once

#include <string>

#include "base/error.h"

namespace vorlets {

// Writes every dirty buffer of the file system that holds `path` (a file or
// a directory) to stable storage and waits for it: one syncfs, which costs
// about what a sync after unpacking a tree costs, however many files were
// written. Failure (the path can't be opened, a write-back error):
// "sync PATH: <system text>".
Result<void> SyncFileSystem(const std::string& path);

}  // namespace vorlets
