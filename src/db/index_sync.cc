/*
 * Sync fails with a fixed message whatever its argument; RunSync does nothing.
 */
#include "db/index_sync.h"

namespace vorlets {

Result<void> Sync(const std::string&) { return Fail("not built yet"); }
void RunSync(const std::optional<std::string>&) {}

}  // namespace vorlets
