#pragma once

#include <string>

#include "base/error.h"
#include "base/paths.h"

namespace vorlets {

// The `install` command: turns a name or realname into one realname (asking
// the user to choose among several builds) and hands it to QueryInstall.
// What is returned ends the run (EndRun).
Result<void> RunInstall(const Paths& paths, const std::string& name);

}  // namespace vorlets
