#pragma once

#include <string>

#include "archive/manifest.h"
#include "base/error.h"

namespace vorlets {

// Reads the first entry named "manifest.json" or ending in "/manifest.json"
// of the xz-compressed tar archive at `path`, reading the archive no further
// than that entry, and closes the file again. Prints nothing. Failures: the
// open's error, the decompressor's or the tar reader's error, "can't find
// manifest.json", or DecodeManifest's error.
Result<Manifest> ManifestReadXZ(const std::string& path);

}  // namespace vorlets
