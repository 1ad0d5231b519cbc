// Which build holds an installed build's place after upgrades. A dependency
// names the build that was installed when its dependent was; the history's
// "upgraded from OLD" lines say which build replaced OLD since.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vorlets {

// The history's text before the realname of the build an upgrade replaced.
inline constexpr std::string_view kUpgradedFrom = "upgraded from ";

// Each upgraded build's realname -> the realname of the build that replaced
// it, from the history log at `history_path` (a missing log has none).
Result<std::map<std::string, std::string>> UpgradeSuccessors(
    const std::string& history_path);

// The build that holds `dependency` now: itself, or the last build of the
// chain of upgrades that replaced it (a chain that comes back on itself
// ends where it does).
std::string HolderOf(const std::map<std::string, std::string>& upgraded_to,
                     std::string dependency);

}  // namespace vorlets
