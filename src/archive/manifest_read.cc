/*
 * Finds the manifest entry in a package and decodes it in one forward pass. PackageReader supplies
 * the entries, and the data blocks of the first match become the chunks that DecodeManifest pulls.
 */
#include "archive/manifest_read.h"

#include "archive/package_reader.h"

namespace vorlets {
namespace {

// The name as the tar reader reports it, not cleaned.
bool isManifestName(std::string_view name) {
  static constexpr std::string_view kSuffix = "/manifest.json";
  // The suffix is 14 bytes long, so "a/manifest.json" matches but "amanifest.json" does not.
  return name == "manifest.json" ||
         (name.size() > 13 && name.ends_with(kSuffix));
}

}  // namespace

Result<Manifest> ManifestReadXZ(const std::string& path) {
  Result<std::unique_ptr<PackageReader>> reader = PackageReader::Open(path);
  if (!reader) return std::unexpected(reader.error());
  PackageReader& pkg = **reader;
  if (auto r = pkg.Start(PackageReader::Decoding::kInline); !r)
    return std::unexpected(r.error());
  for (;;) {
    Result<std::optional<TarEntry>> entry = pkg.Next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return Fail("can't find manifest.json");
    if (!isManifestName((*entry)->Name)) continue;
    // ReadBlock() gives empty bytes at the entry's end, which is also how a ChunkSource ends.
    ChunkSource next = [&]() -> Result<std::string_view> {
      Result<DataBlock> block = pkg.ReadBlock();
      if (!block) return std::unexpected(block.error());
      return block->Bytes;
    };
    return DecodeManifest(next);
  }
}

}  // namespace vorlets
