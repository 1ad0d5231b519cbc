// A byte source over an open file that counts the bytes its reads return.
// The xz decompressor reads the package archive through it, so `Total` is the
// number of compressed bytes taken from the file so far, read-ahead included;
// the install progress bar is set from it (through XzDecoder::Consumed).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace vorlets {

struct CountingReader {
  int R = -1;         // the open archive file, not owned
  int64_t Total = 0;  // bytes returned by reads of R so far

  // Fills up to `n` bytes of `buf` from R: the count read (0 at the end of
  // the file), or -1 with errno set. A short count is not the end.
  ssize_t Read(void* buf, size_t n) {
    ssize_t got;
    do {
      got = ::read(R, buf, n);
    } while (got < 0 && errno == EINTR);
    if (got > 0) Total += got;
    return got;
  }
};

}  // namespace vorlets
