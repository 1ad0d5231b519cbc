// The PID files through which `serve stop` finds the service processes.
#pragma once

#include <string>

#include "base/error.h"

namespace vorlets {

// Writes this process's ID (decimal digits, no newline) to `path` through a
// temporary file in the same directory renamed over it, so that a reader
// never sees a partial file. On failure `path` is unchanged and the
// temporary file is removed.
Result<void> WritePidFile(const std::string& path);

// Removes `path` if it still holds this process's ID; a file that another
// instance has written since is left alone.
void RemoveOwnPidFile(const std::string& path);

}  // namespace vorlets
