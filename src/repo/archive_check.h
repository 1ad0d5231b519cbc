// What the publisher checks of a package archive before listing it: that a
// client will unpack it whole.
#pragma once

#include <string>

#include "base/error.h"

namespace vorlets {

// Decodes the archive at `path` completely, as an install would: its xz
// structure is complete (one stream whose index accounts for the whole
// file), every block decodes and passes its integrity check, the tar inside
// reads entry by entry to its end, and the manifest reads by the client's
// rules and names a valid package. Failures name the archive: "PATH: ...".
Result<void> CheckArchiveWhole(const std::string& path);

}  // namespace vorlets
