/*
 * None of the three functions reads its argument; AlredySatisfied returns success.
 */
#include "fetch/resolve.h"

namespace vorlets {

void QueryInstall(const std::string&) {}
void ResolvDependencies(const std::string&) {}
Result<void> AlredySatisfied(const std::string&) { return {}; }

}  // namespace vorlets
