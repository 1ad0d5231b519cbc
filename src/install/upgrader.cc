/*
 * Upgrade ignores its three arguments and fails with a fixed message.
 */
#include "install/upgrader.h"

namespace vorlets {

Result<void> Upgrade(const std::string&, const std::string&, uint64_t) {
  return Fail("not built yet");
}

}  // namespace vorlets
