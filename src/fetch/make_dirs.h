#pragma once

#include <string>

#include "main/error.h"

namespace vorlets {

// Creates `path` with its missing parents, each with permission bits 0755
// before the umask. An existing directory is fine. A failure names the
// directory that could not be made: "mkdir /var/cache: read-only file system".
Result<void> MakeDirs(const std::string& path);

}  // namespace vorlets
