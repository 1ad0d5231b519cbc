// The rule for a package's name, which becomes one path component under the
// package root: checked by the installer and the upgrader before unpacking,
// and by the repository tool before an archive is packed or listed.
#pragma once

#include <string>

#include "base/error.h"

namespace vorlets {

// A manifest name may not be empty, "." or "..", nor hold "/" or a NUL byte.
// Failure: `invalid package name "X"` with X quoted.
Result<void> ValidatePackageName(const std::string& name);

}  // namespace vorlets
