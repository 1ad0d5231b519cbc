/*
 * Unninstall fails with a fixed message; RunRemove does nothing.
 */
#include "install/remover.h"

namespace vorlets {

Result<void> Unninstall(const std::string&) { return Fail("not built yet"); }
void RunRemove(const std::string&) {}

}  // namespace vorlets
