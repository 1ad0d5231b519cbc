#pragma once

#include <string>
#include <vector>

#include "base/paths.h"

namespace vorlets {

// Carries out the command named by `args` (element 0 is the program path)
// on `paths` and returns the exit status of a run that ends normally
// (always 0). A failure that ends the run, returned by a command, ends it
// here (EndRun) once the command has closed what it held.
int Dispatch(const std::vector<std::string>& args, const Paths& paths);

}  // namespace vorlets
