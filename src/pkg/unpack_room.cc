#include "pkg/unpack_room.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "archive/xz_index.h"
#include "base/free_space.h"
#include "base/unique_fd.h"

namespace vorlets {
namespace {

// The manifest is written again with the serial: a block is more than it
// takes.
constexpr uint64_t kManifestRoom = 4096;

}  // namespace

Result<void> CheckRoomToUnpack(const Paths& paths,
                               const std::string& packagepath) {
  UniqueFd fd(::open(packagepath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) return {};
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  Result<XzIndex> index = ReadXzIndex(fd.Get(), st.st_size);
  if (!index) return {};
  const uint64_t needed =
      lzma_index_uncompressed_size(index->get()) + kManifestRoom;
  return CheckFreeSpace(paths.PackageRoot, packagepath, needed);
}

}  // namespace vorlets
