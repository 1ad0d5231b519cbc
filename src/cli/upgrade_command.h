#pragma once

#include <string>

#include "base/error.h"
#include "base/paths.h"

namespace vorlets {

// The `upgrade` command: finds the newest build of the installed package's
// family, records it as the upgrade target with its serial and hands it to
// QueryInstall. What is returned ends the run (EndRun).
Result<void> RunUpgrade(const Paths& paths, const std::string& realname);

}  // namespace vorlets
