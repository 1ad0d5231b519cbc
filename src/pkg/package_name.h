#pragma once

#include <string>

#include "base/error.h"

namespace vorlets {

// A manifest name becomes one path component under the package root: it may
// not be empty, "." or "..", nor hold "/" or a NUL byte. Failure:
// `invalid package name "X"` with X quoted.
Result<void> ValidatePackageName(const std::string& name);

}  // namespace vorlets
