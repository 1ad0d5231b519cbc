#pragma once

#include <string>

#include "base/paths.h"

namespace vorlets {

// The `remove` command: Unninstall, any error a fatal exit.
void RunRemove(const Paths& paths, const std::string& realname);

}  // namespace vorlets
