// Which installed packages need an installed build: those whose registry
// row lists it among their dependencies, or lists a build that an upgrade
// replaced by it. A dependency names the build that was installed when its
// dependent was; the history's "upgraded from" lines say which build holds
// that place now.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "store/sqlite.h"

namespace vorlets {

// The realnames of the installed packages other than `realname` that
// depend on it, in registry order. A history that can't be read counts as
// one without upgrades; a registry that can't be read is the failure.
Result<std::vector<std::string>> InstalledDependents(
    const Paths& paths, Database& registry, const std::string& realname);

}  // namespace vorlets
