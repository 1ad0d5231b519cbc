/*
 * Maps a regular file and gives the mapping a single owner: a move empties its source, so each
 * mapping is unmapped once.
 */
#include "base/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/unique_fd.h"

namespace vorlets {

Result<MappedFile> MappedFile::Open(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return SysFail("open " + path, errno);
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) return SysFail("stat " + path, errno);
  if (!S_ISREG(st.st_mode)) return SysFail("mmap " + path, EINVAL);
  size_t size = static_cast<size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file becomes a null pointer, which unmap() passes
  // over.
  if (size == 0) return MappedFile(nullptr, 0);
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
  if (data == MAP_FAILED) return SysFail("mmap " + path, errno);
  // The mapping stays valid after `fd` closes the descriptor on return.
  return MappedFile(data, size);
}

MappedFile::MappedFile(MappedFile&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    // The old mapping must go before its address is overwritten, or nothing could unmap it later.
    unmap();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() { unmap(); }

void MappedFile::unmap() {
  if (data_ != nullptr) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace vorlets
