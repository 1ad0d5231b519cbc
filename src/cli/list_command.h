#pragma once

#include "base/error.h"
#include "base/paths.h"
#include "cli/command_end.h"

namespace vorlets {

// The `list` command: "Installed packages:" and one "realname\tversion" line
// per row of the installed registry, in the order SQLite returns them. A
// failing listing query prints nothing: before the first install (no
// registry table) nothing needed doing; a registry that can't be read has
// failed.
CommandResult RunList(const Paths& paths);

}  // namespace vorlets
