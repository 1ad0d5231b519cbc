// The files the sharing service may hand out: regular files directly in the
// package cache. Names come from the network, so every one is checked before
// it reaches the file system, and the file is opened relative to the cache
// directory without following a symbolic link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/partial_download.h"
#include "base/unique_fd.h"

namespace vorlets {

// A name the service will look up: not empty, at most 255 bytes, no "/",
// no NUL byte, not beginning with ".".
bool IsServableName(std::string_view name);

// An open regular file of the cache and its size.
struct CachedFile {
  UniqueFd Fd;
  int64_t Size = 0;
};

// Opens `name` in `cache_dir` for reading. Fails for a name that
// IsServableName refuses, a missing file, a symbolic link and anything that
// is not a regular file.
Result<CachedFile> OpenCachedFile(const std::string& cache_dir,
                                  std::string_view name);

// An archive of the cache still on its way (base/partial_download.h), open
// for reading: the hidden file being written and which writer it is.
struct PartialFile {
  UniqueFd Fd;
  PartialKind Kind = PartialKind::kDownload;
};

// Opens the file in progress for `name` whose writer is still at work: the
// service's own fetch first, then a download of this machine's program.
// Fails when neither is there with a live writer.
Result<PartialFile> OpenPartialFile(const std::string& cache_dir,
                                    std::string_view name);

// Whether the file of `fd` (a partial file) stands under `name` in
// `cache_dir`: the fallback sign of a finished download where the file
// system keeps no attributes.
bool StandsUnder(const std::string& cache_dir, std::string_view name, int fd);

}  // namespace vorlets
