#pragma once

#include <string>

#include "base/error.h"
#include "base/paths.h"
#include "cli/command_end.h"

namespace vorlets {

// The `serve` command: `init` starts the LAN sharing service, `stop` signals
// it through its PID files; any other option does nothing and fails, as a
// PID file that can't be read does. A service that can't be started ends
// the run with a fatal exit (returned for EndRun).
CommandResult RunServe(const Paths& paths, const std::string& option);

}  // namespace vorlets
