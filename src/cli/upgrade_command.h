#pragma once

#include <string>

namespace vorlets {

// The `upgrade` command: finds the newest build of the installed package's
// family, records it as the upgrade target with its serial and hands it to
// QueryInstall.
void RunUpgrade(const std::string& realname);

}  // namespace vorlets
