// The extraction loop shared by the installer and the upgrader.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/package_reader.h"
#include "base/error.h"

namespace vorlets {

// Unpacks every entry of the started `reader` into `dir`, in archive order,
// until the regular end of the archive:
// - names are cleaned lexically; one that climbs out of `dir` prints
//   "Ignored : <cleaned name>" and is skipped; a leading "/" stays inside;
// - every other entry first creates `dir` (mode 0755, less the umask);
// - no symbolic link is ever followed, `dir` itself included: a path with a
//   link on its way, or a link in its place, fails with
//   "DIR/PATH: below the symbolic link DIR/LINK, not followed" or
//   "DIR/PATH: a symbolic link, not followed", and nothing is written
//   through it;
// - a regular file is created or truncated and rewritten, then given exactly
//   its entry's permission bits (mode AND 0777, the umask plays no part), and
//   `progress` is told the compressed bytes consumed so far (the install
//   progress bar's value);
// - a directory is created with its entry's mode AND 0777 (less the umask)
//   unless it exists already, whose mode is then left alone;
// - any other entry (links, devices, FIFOs) is skipped.
// The first failure ends the loop and is returned; what was written stays.
using ProgressFn = std::function<void(int64_t consumed)>;
Result<void> ExtractAll(PackageReader& reader, const std::string& dir,
                        const ProgressFn& progress);

// First, when `dir` exists and holds symbolic links, refuses the archive if
// any of its entries (or manifest.json, postinstall.sh, remove.sh, written
// beside them) would meet one, with ExtractAll's failure and before
// anything is written: a refused upgrade leaves the old build as it was.
// Then opens the archive at `archive_path` (a fresh opening: the manifest read
// before is a separate pass) unless `ahead` is that archive already decoding
// (OpenDecodingAhead), starts the decompressor and the tar reader on it and
// runs ExtractAll into `dir` behind an install progress bar with
// `description`, whose maximum is the archive's size and which is finished
// at the end. Failures of the opening, the size, the decompressor and the
// loop are returned; the archive is closed and the decoder's memory freed
// on every return.
Result<void> UnpackArchive(const std::string& archive_path,
                           const std::string& dir,
                           const std::string& description,
                           std::unique_ptr<PackageReader> ahead = nullptr);

}  // namespace vorlets
