#include "cli/upgrade_command.h"

namespace vorlets {

void RunUpgrade(const std::string&) {}

}  // namespace vorlets
