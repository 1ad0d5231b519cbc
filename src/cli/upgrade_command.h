#pragma once

#include <string>

#include "base/error.h"
#include "base/paths.h"
#include "cli/command_end.h"

namespace vorlets {

// The `upgrade` command: finds the newest build of the installed package's
// family, records it as the upgrade target with its serial and hands it to
// QueryInstall. It has failed when the index is missing or the new build
// (or one of its dependencies) wasn't installed; a failure returned ends
// the run (EndRun).
CommandResult RunUpgrade(const Paths& paths, const std::string& realname);

}  // namespace vorlets
