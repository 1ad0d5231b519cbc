#include "pkg/unpack_room.h"

#include "base/free_space.h"

namespace vorlets {
namespace {

// The manifest is written again with the serial: a block is more than it
// takes.
constexpr uint64_t kManifestRoom = 4096;

}  // namespace

Result<void> CheckRoomToUnpack(const Paths& paths,
                               const std::string& packagepath,
                               const lzma_index* index) {
  if (index == nullptr) return {};
  const uint64_t needed = lzma_index_uncompressed_size(index) + kManifestRoom;
  return CheckFreeSpace(paths.PackageRoot, packagepath, needed);
}

}  // namespace vorlets
