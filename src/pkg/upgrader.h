#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/paths.h"

namespace vorlets {

// Unpacks the new build at `packagepath` over the install directory of
// `og_realname`,
// renames the directory after the new Name, runs the new postinstall.sh and
// swaps the registry rows.
Result<void> Upgrade(const Paths& paths, const std::string& packagepath,
                     const std::string& og_realname, uint64_t serial);

}  // namespace vorlets
