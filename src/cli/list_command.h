#pragma once

#include "base/error.h"
#include "base/paths.h"

namespace vorlets {

// The `list` command: "Installed packages:" and one "realname\tversion" line
// per row of the installed registry, in the order SQLite returns them. A
// failing listing query prints nothing and is returned.
Result<void> RunList(const Paths& paths);

}  // namespace vorlets
