#pragma once

#include <string>

#include "base/error.h"

namespace vorlets {

// Runs the executable at `path` directly (no shell, no search of PATH) with
// argv = {path}, the program's environment, working directory, standard
// output and standard error, and standard input from /dev/null; waits for it.
// Failures: "fork/exec PATH: <system text>" when it can't be started,
// "exit status N" for a non-zero exit, "signal: <description>" when a signal
// ended it.
Result<void> RunProgram(const std::string& path);

// The texts above for a wait status.
std::string WaitStatusText(int status);

}  // namespace vorlets
