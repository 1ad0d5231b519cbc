/*
 * Puts one package archive through a chain of tests and stops at the first that fails: manifest,
 * package name, xz structure, decode of the whole stream, walk of the whole tar. The steps share
 * only the path, which must name the same unchanged file throughout, and the name taken from the
 * manifest. Decoded bytes are thrown away; only the errors count.
 */
#include "repo/archive_check.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

#include "archive/counting_reader.h"
#include "archive/manifest_read.h"
#include "archive/package_name.h"
#include "archive/package_reader.h"
#include "archive/xz_decoder.h"
#include "archive/xz_index.h"
#include "base/unique_fd.h"

namespace vorlets {
namespace {

// Every block decoded and its check verified, to the end of the stream.
Result<void> decodeXz(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return SysFail("open " + path, errno);
  CountingReader in{fd.Get(), 0};
  XzDecoder xz(&in);
  if (Result<void> r = xz.Start(path); !r) return r;
  constexpr size_t kPiece = size_t{1} << 20;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kPiece]);
  for (;;) {
    Result<size_t> n = xz.Read(buf.get(), kPiece);
    if (!n) return std::unexpected(n.error());
    // An empty read is the one successful way out. Stopping sooner would leave later blocks
    // undecoded and their damage unseen.
    if (*n == 0) return {};
  }
}

// Every tar entry and its data, to the archive's regular end.
Result<void> readTar(const std::string& path) {
  Result<std::unique_ptr<PackageReader>> reader = PackageReader::Open(path);
  if (!reader) return std::unexpected(reader.error());
  if (Result<void> r = (*reader)->Start(); !r) return r;
  for (;;) {
    Result<std::optional<TarEntry>> entry = (*reader)->Next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return {};
    // Drains the entry's data before Next is called again. An empty block ends the data, so an
    // entry without any leaves on the first pass.
    for (;;) {
      Result<DataBlock> block = (*reader)->ReadBlock();
      if (!block) return std::unexpected(block.error());
      if (block->Bytes.empty()) break;
    }
  }
}

}  // namespace

Result<void> CheckArchiveWhole(const std::string& path) {
  Result<Manifest> m = ManifestReadXZ(path);
  if (!m) return Fail(path + ": " + m.error().Message);
  if (Result<void> r = ValidatePackageName(m->Name); !r) {
    return Fail(path + ": " + r.error().Message);
  }
  if (Result<void> r = CheckXzComplete(path); !r) return r;
  if (Result<void> r = decodeXz(path); !r) {
    return Fail(path + ": " + r.error().Message);
  }
  if (Result<void> r = readTar(path); !r) {
    return Fail(path + ": " + r.error().Message);
  }
  return {};
}

}  // namespace vorlets
