#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/paths.h"

namespace vorlets {

// Installs the validated archive at `packagepath` into the install directory of
// its Name with `serial`, runs its postinstall.sh and adds its registry row.
Result<void> Install(const Paths& paths, const std::string& packagepath,
                     uint64_t serial);

}  // namespace vorlets
