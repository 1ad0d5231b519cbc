#pragma once

#include <string>

#include "base/paths.h"

namespace vorlets {

// The `serve` command: `init` starts the LAN sharing service, `stop` signals
// it through its PID files; any other option does nothing.
void RunServe(const Paths& paths, const std::string& option);

}  // namespace vorlets
