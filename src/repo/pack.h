// Building a package archive from a directory: the tree is checked the way
// the installer will read it, then written as a tar (pax where ustar can't
// hold a name or size) compressed by XzEncoder.
//
// The bytes depend on the tree's names, contents and permission bits and on
// the time stamp given, nothing else: entries are manifest.json,
// postinstall.sh, remove.sh, then every other file and directory in byte
// order of its path (a directory's name ends in "/", so it comes before what
// it holds), without "./" and without an entry for the directory itself;
// owner and group 0 with empty names; every entry's mtime is `Mtime`.
#pragma once

#include <cstdint>
#include <string>

#include "archive/manifest.h"
#include "base/error.h"

namespace vorlets {

// Uncompressed bytes per xz block. Blocks are compressed apart, so each one
// starts without the history of the others; 20 MiB keeps archives within
// 3 % of a single-block archive at the same preset (2.5 % on text with much
// long-range repetition, 0.6 % on programs and libraries) while a package of
// a few tens of MB still decodes on several cores.
inline constexpr uint64_t kPackBlockSize = uint64_t{20} << 20;

// The block size archives are packed with: kPackBlockSize. It is defined
// alone in pack_block_size.cc so that a test build of vorlets-repo can link
// a copy compiled with a smaller size (the build option
// VORLETS_TEST_PACK_BLOCK_SIZE), for an end-to-end test of a multi-block
// archive that needn't be tens of MB; nothing read at run time changes it.
uint64_t PackBlockSize();
inline constexpr uint32_t kPackPreset = 6;

struct PackOptions {
  // The archive to write; empty means "<name>.tar.xz" in the current
  // directory.
  std::string Output;
  int64_t Mtime = 0;
  uint32_t Threads = 0;  // 0: one per core
  uint64_t BlockSize = PackBlockSize();
};

struct Packed {
  std::string Path;
  std::string Sha256;  // of the archive, 64 lowercase hexadecimal characters
  Manifest Meta;
};

// Packs `dir`. Refused, with nothing written: a manifest.json that is
// missing, not a regular file or breaks the manifest reading rules ("DIR/
// manifest.json: ..."), a name that is not one safe path component, a
// postinstall.sh or remove.sh that is missing, not a regular executable file
// or does not start with "#!", and any entry of the tree that is neither a
// regular file nor a directory (named, with its kind). The archive is
// written under a temporary name beside `Output` and renamed into place when
// complete; after any failure no file is left.
Result<Packed> PackDirectory(const std::string& dir, const PackOptions& opts);

}  // namespace vorlets
