#pragma once

#include <string>

#include "base/error.h"
#include "base/paths.h"
#include "cli/command_end.h"

namespace vorlets {

// The `install` command: turns a name or realname into one realname (asking
// the user to choose among several builds) and hands it to QueryInstall.
// It has failed when the name leads to no realname (no index, an unreadable
// index, no candidate, an invalid choice) or when an archive the run needed
// wasn't installed; a failure returned ends the run (EndRun).
CommandResult RunInstall(const Paths& paths, const std::string& name);

}  // namespace vorlets
