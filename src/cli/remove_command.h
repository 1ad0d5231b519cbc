#pragma once

#include <string>

#include "base/error.h"
#include "base/paths.h"
#include "cli/command_end.h"

namespace vorlets {

// The `remove` command: Unninstall; any error it returns ends the run with
// a fatal exit (returned for EndRun).
CommandResult RunRemove(const Paths& paths, const std::string& realname);

}  // namespace vorlets
