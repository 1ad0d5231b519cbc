#pragma once

#include <string>

#include "base/error.h"

namespace vorlets {

// Removes an installed package after the user confirms with y or Y: runs its
// remove.sh, deletes /opt/vorlets/<realname>, deletes its registry row.
Result<void> Unninstall(const std::string& realname);

// The `remove` command: Unninstall, any error a fatal exit.
void RunRemove(const std::string& realname);

}  // namespace vorlets
