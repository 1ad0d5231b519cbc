#pragma once

#include <sys/types.h>

#include <string>

#include "base/error.h"

namespace vorlets {

// Starts the executable at `path` directly (no shell, no search of PATH)
// with argv = {path}, the program's environment, working directory, process
// group, standard output and standard error, and standard input from
// /dev/null; does not wait. Fails with "fork/exec PATH: <system text>".
Result<pid_t> StartProgram(const std::string& path);

// Starts `path` as StartProgram does and waits for it. Failures:
// "fork/exec PATH: <system text>" when it can't be started, "exit status N"
// for a non-zero exit, "signal: <description>" when a signal ended it.
Result<void> RunProgram(const std::string& path);

// The texts above for a wait status.
std::string WaitStatusText(int status);

}  // namespace vorlets
