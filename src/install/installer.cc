#include "install/installer.h"

namespace vorlets {

Result<void> Install(const std::string&, uint64_t) { return Fail("not built yet"); }

}  // namespace vorlets
