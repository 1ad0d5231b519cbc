/*
 * Proves a file to be one whole xz stream from its two ends, without decompressing a block.
 * ReadXzIndex matches header and footer, follows the footer's backward size to the index, and
 * compares the file size the index implies with the real one. ReadCompleteXzIndex opens the path
 * and puts it into the failure texts; CheckXzComplete keeps only the verdict. preadAll reports
 * through errno, so readFail must run right after it fails.
 */
#include "archive/xz_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/unique_fd.h"

namespace vorlets {
namespace {

constexpr uint64_t kMaxIndexSize = uint64_t{16} << 20;

std::unexpected<Error> incomplete(const std::string& why) {
  return Fail("not a complete xz stream: " + why);
}

// Reads exactly `n` bytes at `offset`; false with errno set (0 for an early
// end) otherwise.
bool preadAll(int fd, uint8_t* buf, size_t n, int64_t offset) {
  while (n > 0) {
    ssize_t got = ::pread(fd, buf, n, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = 0;
      return false;
    }
    buf += got;
    n -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

std::unexpected<Error> readFail() {
  if (errno == 0) return incomplete("the file shrank while it was read");
  return SysFail("read", errno);
}

}  // namespace

Result<XzIndex> ReadXzIndex(int fd, int64_t size) {
  constexpr int64_t kEnds = int64_t{2} * LZMA_STREAM_HEADER_SIZE;
  if (size < kEnds) {
    return incomplete("shorter than the header and footer of a stream");
  }
  uint8_t header[LZMA_STREAM_HEADER_SIZE];
  uint8_t footer[LZMA_STREAM_HEADER_SIZE];
  if (!preadAll(fd, header, sizeof header, 0) ||
      !preadAll(fd, footer, sizeof footer, size - LZMA_STREAM_HEADER_SIZE)) {
    return readFail();
  }
  lzma_stream_flags header_flags;
  lzma_stream_flags footer_flags;
  if (lzma_stream_header_decode(&header_flags, header) != LZMA_OK) {
    return incomplete("no stream header at its start");
  }
  if (lzma_stream_footer_decode(&footer_flags, footer) != LZMA_OK) {
    return incomplete(
        "no stream footer at its end (cut short, or bytes after the stream)");
  }
  if (lzma_stream_flags_compare(&header_flags, &footer_flags) != LZMA_OK) {
    return incomplete("the stream footer doesn't match the header");
  }
  // The cap bounds the buffer allocated from the footer's own claim and keeps the cast in range.
  // In a 1000-byte file 976 bytes lie between header and footer, so a claim of 980 is refused and
  // `at` never falls below 12.
  if (footer_flags.backward_size > kMaxIndexSize ||
      static_cast<int64_t>(footer_flags.backward_size) > size - kEnds) {
    return incomplete("the stream index is damaged");
  }
  std::vector<uint8_t> raw(footer_flags.backward_size);
  const int64_t at = size - LZMA_STREAM_HEADER_SIZE -
                     static_cast<int64_t>(footer_flags.backward_size);
  if (!preadAll(fd, raw.data(), raw.size(), at)) return readFail();
  lzma_index* decoded = nullptr;
  uint64_t memlimit = UINT64_MAX;
  size_t pos = 0;
  if (lzma_index_buffer_decode(&decoded, &memlimit, nullptr, raw.data(), &pos,
                               raw.size()) != LZMA_OK) {
    return incomplete("the stream index is damaged");
  }
  // Takes ownership before the next checks, so their early returns free the decoded index.
  XzIndex index(decoded);
  if (pos != raw.size()) return incomplete("the stream index is damaged");
  // Catches joined streams: with two of 500 bytes each, the last footer and index are valid, but
  // account for 500 of 1000 bytes.
  const uint64_t accounted = lzma_index_file_size(index.get());
  if (accounted != static_cast<uint64_t>(size)) {
    return incomplete("the stream index accounts for " +
                      std::to_string(accounted) + " bytes, the file holds " +
                      std::to_string(size));
  }
  return index;
}

Result<XzIndex> ReadCompleteXzIndex(const std::string& path) {
  // Without O_NONBLOCK, opening a pipe that has no writer would hang before the file type is
  // checked.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) return SysFail("open " + path, errno);
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) return SysFail("stat " + path, errno);
  // Success with a null index: callers must test the pointer before using it.
  if (!S_ISREG(st.st_mode)) return XzIndex{};
  Result<XzIndex> index = ReadXzIndex(fd.Get(), st.st_size);
  if (!index) {
    const std::string& m = index.error().Message;
    // Puts the path after the verb: "read: TEXT" becomes "read PATH: TEXT".
    if (m.starts_with("read")) return Fail("read " + path + m.substr(4));
    return Fail(path + ": " + m);
  }
  return index;
}

Result<void> CheckXzComplete(const std::string& path) {
  if (Result<XzIndex> index = ReadCompleteXzIndex(path); !index)
    return std::unexpected(index.error());
  return {};
}

}  // namespace vorlets
