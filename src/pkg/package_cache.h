#pragma once

#include <string>

#include "base/error.h"

namespace vorlets {

// "/var/cache/vorlets/" + file name, the name used unchanged.
std::string CachePath(const std::string& file_name);

// False only when the cache path doesn't exist; any other outcome of its
// status (a directory, permission denied, ...) counts as present.
bool CheckDownloaded(const std::string& file_name);

// Compares the SHA-256 of the cached file with the index's hash for
// `realname`; removes a file that doesn't match.
Result<void> Validate(const std::string& file_name, const std::string& realname);

}  // namespace vorlets
