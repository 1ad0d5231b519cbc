#pragma once

#include <string>

#include "base/error.h"
#include "base/paths.h"

namespace vorlets {

// Removes an installed package after the user confirms with y or Y: runs its
// remove.sh, deletes its install directory, deletes its registry row.
Result<void> Unninstall(const Paths& paths, const std::string& realname);

}  // namespace vorlets
