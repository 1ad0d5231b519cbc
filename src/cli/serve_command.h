#pragma once

#include <string>

#include "base/error.h"
#include "base/paths.h"

namespace vorlets {

// The `serve` command: `init` starts the LAN sharing service, `stop` signals
// it through its PID files; any other option does nothing. A service that
// can't be started ends the run with a fatal exit (returned for EndRun).
Result<void> RunServe(const Paths& paths, const std::string& option);

}  // namespace vorlets
