// A whole file mapped read-only into memory, unmapped when its owner goes
// away. Large files are read without a copy.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vorlets {

class MappedFile {
 public:
  // Maps the file at `path` as it is now. Failures: "open PATH: ...",
  // "stat PATH: ...", "mmap PATH: ...". An empty file maps to no bytes.
  static Result<MappedFile> Open(const std::string& path);

  MappedFile(MappedFile&& o) noexcept;
  MappedFile& operator=(MappedFile&& o) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view Bytes() const {
    return {static_cast<const char*>(data_), size_};
  }

 private:
  MappedFile(void* data, size_t size) : data_(data), size_(size) {}
  void unmap();

  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vorlets
