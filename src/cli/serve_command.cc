#include "cli/serve_command.h"

namespace vorlets {

void RunServe(const std::string&) {}

}  // namespace vorlets
