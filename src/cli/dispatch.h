#pragma once

#include <string>
#include <vector>

#include "base/paths.h"

namespace vorlets {

// Carries out the command named by `args` (element 0 is the program path)
// on `paths` and returns the exit status of a run that ends normally: 0
// when the command did what was asked or nothing needed doing, 1 for a
// refusal (no or an unknown command word, not root, a missing argument) or
// a failure the command reported. A failure that ends the run, returned by
// a command, ends it here (EndRun) once the command has closed what it
// held: status 1 for a fatal exit, 2 for an abort.
int Dispatch(const std::vector<std::string>& args, const Paths& paths);

}  // namespace vorlets
