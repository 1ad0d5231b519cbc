#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace vorlets {

// Installs the validated archive at `packagepath` into /opt/vorlets/<Name>
// with `serial`, runs its postinstall.sh and adds its registry row.
Result<void> Install(const std::string& packagepath, uint64_t serial);

}  // namespace vorlets
