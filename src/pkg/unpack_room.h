// Room on the package root for an archive about to be unpacked: its
// uncompressed size, read from the xz stream index, and the manifest
// written beside its files.
#pragma once

#include <lzma.h>

#include <string>

#include "base/error.h"
#include "base/paths.h"

namespace vorlets {

// Fails with "not enough free space in ROOT for ARCHIVE: N bytes needed, M
// bytes free" when the package root's file system can't hold the
// uncompressed archive at `packagepath` and its rewritten manifest, its
// size read from `index` (ReadCompleteXzIndex). An archive with no index (not
// a regular file) is not refused here; unpacking it finds what is wrong.
Result<void> CheckRoomToUnpack(const Paths& paths,
                               const std::string& packagepath,
                               const lzma_index* index);

}  // namespace vorlets
