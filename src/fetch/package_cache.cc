/*
 * Builds cache paths from kCacheDir and the name as given; CheckDownloaded answers false and
 * Validate fails for every input.
 */
#include "fetch/package_cache.h"

#include "main/paths.h"

namespace vorlets {

std::string CachePath(const std::string& file_name) {
  return std::string(kCacheDir) + "/" + file_name;
}
bool CheckDownloaded(const std::string&) { return false; }
Result<void> Validate(const std::string&, const std::string&) {
  return Fail("not built yet");
}

}  // namespace vorlets
