#include "cli/install_command.h"

namespace vorlets {

void RunInstall(const std::string&) {}

}  // namespace vorlets
