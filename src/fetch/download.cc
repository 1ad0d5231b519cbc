/*
 * GetPackageByMirror reads neither argument and returns a DownloadError with a fixed text and
 * false.
 */
#include "fetch/download.h"

namespace vorlets {

std::expected<void, DownloadError> GetPackageByMirror(const std::string&,
                                                      const std::string&) {
  return std::unexpected(DownloadError{"not built yet", false});
}

}  // namespace vorlets
