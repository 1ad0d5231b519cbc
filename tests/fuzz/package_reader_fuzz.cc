// The archive reader on arbitrary bytes, put in a memory file: every entry
// and block is read (up to a bound on the decoded size, since a few bytes
// of xz can stand for gigabytes), and the manifest road is taken as well.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "archive/manifest_read.h"
#include "archive/package_reader.h"
#include "base/unique_fd.h"

namespace {

constexpr int64_t kMaxDecoded = int64_t{64} << 20;

void readAll(const std::string& path) {
  vorlets::Result<std::unique_ptr<vorlets::PackageReader>> reader =
      vorlets::PackageReader::Open(path);
  if (!reader) return;
  if (!(*reader)->Start(vorlets::PackageReader::Decoding::kInline)) return;
  int64_t decoded = 0;
  for (;;) {
    vorlets::Result<std::optional<vorlets::TarEntry>> entry = (*reader)->Next();
    if (!entry || !*entry) return;
    for (;;) {
      vorlets::Result<vorlets::DataBlock> block = (*reader)->ReadBlock();
      if (!block || block->Bytes.empty()) break;
      decoded += static_cast<int64_t>(block->Bytes.size());
      if (decoded > kMaxDecoded) return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorlets::UniqueFd fd(::memfd_create("package", MFD_CLOEXEC));
  if (!fd.Valid()) std::abort();
  if (size > 0 && ::write(fd.Get(), data, size) != static_cast<ssize_t>(size))
    std::abort();
  std::string path = "/proc/self/fd/" + std::to_string(fd.Get());
  readAll(path);
  (void)vorlets::ManifestReadXZ(path);
  return 0;
}
