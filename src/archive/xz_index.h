// The end of an xz file: its stream footer and the stream index before it,
// which lists every block with its sizes. Reading them costs two small reads
// at the end of the file, and tells whether the file is one whole stream: a
// file cut short, or with bytes appended, has no footer where it ends or an
// index whose sizes don't add up to the file's.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

namespace vorlets {

struct XzIndexFree {
  void operator()(lzma_index* i) const { lzma_index_end(i, nullptr); }
};
using XzIndex = std::unique_ptr<lzma_index, XzIndexFree>;

// The stream index of the regular file open at `fd`, `size` bytes long,
// when the file is exactly one xz stream whose header, footer and index
// agree and account for every byte. Reads with pread: the file offset is
// left alone. Failures (without the path): "not a complete xz stream: "
// and what is wrong ("shorter than the header and footer of a stream",
// "no stream footer at its end (cut short, or bytes after the stream)",
// "the stream footer doesn't match the header", "the stream index is
// damaged", "the stream index accounts for N bytes, the file holds M"), or
// "read: <system text>". An index above 16 MiB (about a million blocks) is
// refused as damaged.
Result<XzIndex> ReadXzIndex(int fd, int64_t size);

// Checks, before anything is unpacked from the archive at `path`, that its
// xz structure is complete (ReadXzIndex). A file that isn't a regular file
// (a pipe) can't be read from its end and is not checked. Failures name the
// archive: "PATH: not a complete xz stream: ...", "open PATH: ...".
Result<void> CheckXzComplete(const std::string& path);

// The same check, giving the index it read for what else it tells (the
// uncompressed size); a null index for a file that isn't a regular file.
Result<XzIndex> ReadCompleteXzIndex(const std::string& path);

}  // namespace vorlets
