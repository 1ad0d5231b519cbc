#pragma once

#include <string>

#include "base/error.h"

namespace vorlets {

// Creates `path` with its missing parents, each with permission bits `mode`
// before the umask. An existing directory is fine (its mode is left alone);
// an existing non-directory fails with "mkdir PATH: not a directory". A
// failure names the directory that could not be made:
// "mkdir /var/cache: read-only file system".
Result<void> MakeDirs(const std::string& path, unsigned mode = 0755);

}  // namespace vorlets
