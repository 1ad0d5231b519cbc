// Package archives for the tests: tar archives written with libarchive
// (ustar, pax or GNU format) and compressed with liblzma as one xz block or
// as several.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlets::testing {

enum class TarFormat { kUstar, kPax, kGnu };

struct ArchiveEntry {
  std::string Name;
  std::string Data;  // regular files
  char Type =
      '0';  // '0' file, '5' directory, '2' symlink, '1' hard link, '6' FIFO
  int Mode = 0644;   // permission bits, set-ID and sticky bits included
  std::string Link;  // target of '1' and '2'
};

// Shorthands.
ArchiveEntry File(std::string name, std::string data, int mode = 0644);
ArchiveEntry Dir(std::string name, int mode = 0755);
ArchiveEntry Symlink(std::string name, std::string target);

std::string BuildTar(const std::vector<ArchiveEntry>& entries,
                     TarFormat format = TarFormat::kPax);

// xz-compresses `data`: one block when `block_size` is 0, otherwise blocks of
// `block_size` uncompressed bytes (sizes recorded, as threaded encoders do).
// `preset` is the xz level (0 is the fastest).
std::string XzCompress(const std::string& data, size_t block_size = 0,
                       uint32_t preset = 6);

// BuildTar + XzCompress, written to `path`.
void WritePackage(const std::string& path,
                  const std::vector<ArchiveEntry>& entries,
                  TarFormat format = TarFormat::kPax, size_t block_size = 0);

// The tests' standard package (manifest.json, postinstall.sh, remove.sh,
// bin/<realname>), written to `path` by tests/e2e/mkpkg.py --package, the one
// place that lays a test package out. False when the builder failed.
bool WriteTestPackage(const std::string& path, const std::string& realname,
                      const std::string& version, const std::string& family,
                      uint64_t serial,
                      const std::vector<std::string>& dependencies = {});

// The number of blocks `xz --list` reports for the file.
int XzBlockCount(const std::string& path);

}  // namespace vorlets::testing
