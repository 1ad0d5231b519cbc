#include "archive/xz_decoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorlets {
namespace {

constexpr size_t kInputSize = 1 << 20;

// The decoding threads together may hold 300 MiB of block buffers and
// dictionaries (a quarter of the machine's memory when that is less): about
// fourteen blocks of 8 MiB in flight, seven of 20 MiB. Decoding is what an
// install of a large package waits for, so every CPU may take a block, up
// to that much memory. A block that needs more than that alone, or blocks
// that don't record their sizes, are decoded in one thread. There is no
// hard limit: a package that needs more memory still decodes.
constexpr uint64_t kThreadingMemory = uint64_t{300} << 20;

}  // namespace

uint64_t XzThreadingMemory() {
  uint64_t quarter = lzma_physmem() / 4;
  return quarter > 0 && quarter < kThreadingMemory ? quarter : kThreadingMemory;
}

uint32_t XzDecoderThreads() {
  uint32_t cpus = lzma_cputhreads();
  return cpus == 0 ? 1 : cpus;
}

std::string XzErrorText(lzma_ret ret) {
  switch (ret) {
    case LZMA_FORMAT_ERROR:
      return "xz: file format not recognized";
    case LZMA_OPTIONS_ERROR:
      return "xz: unsupported options";
    case LZMA_DATA_ERROR:
      return "xz: compressed data is corrupt";
    case LZMA_BUF_ERROR:
      return "xz: unexpected end of input";
    case LZMA_MEM_ERROR:
      return "xz: cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR:
      return "xz: memory usage limit reached";
    default:
      return "xz: internal error " + std::to_string(static_cast<int>(ret));
  }
}

XzDecoder::XzDecoder(CountingReader* in)
    : in_(in), buf_(new uint8_t[kInputSize]) {}

XzDecoder::~XzDecoder() { lzma_end(&strm_); }

Result<void> XzDecoder::FillInput() {
  ssize_t n = in_->Read(buf_.get(), kInputSize);
  if (n < 0) return SysFail("read " + path_, errno);
  if (n == 0) input_eof_ = true;
  strm_.next_in = buf_.get();
  strm_.avail_in = static_cast<size_t>(n);
  return {};
}

Result<void> XzDecoder::Start(const std::string& path, bool threaded) {
  path_ = path;
  // Read until the 12 bytes of the stream header are in (or the file ends).
  size_t have = 0;
  while (have < LZMA_STREAM_HEADER_SIZE && !input_eof_) {
    ssize_t n = in_->Read(buf_.get() + have, kInputSize - have);
    if (n < 0) return SysFail("read " + path_, errno);
    if (n == 0) input_eof_ = true;
    have += static_cast<size_t>(n);
  }
  static const uint8_t kMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  if (have < LZMA_STREAM_HEADER_SIZE) {
    bool prefix = std::memcmp(buf_.get(), kMagic, have < 6 ? have : 6) == 0;
    return Fail(
        XzErrorText(have > 0 && prefix ? LZMA_BUF_ERROR : LZMA_FORMAT_ERROR));
  }
  lzma_stream_flags flags;
  lzma_ret ret = lzma_stream_header_decode(&flags, buf_.get());
  if (ret != LZMA_OK) return Fail(XzErrorText(ret));

  // The block header follows the stream header: its size byte, then its
  // flags, where 0x40 and 0x80 say the two sizes are recorded.
  constexpr size_t kFlags = LZMA_STREAM_HEADER_SIZE + 1;
  blocks_in_threads_ = threaded && have > kFlags && buf_[kFlags - 1] != 0 &&
                       (buf_[kFlags] & 0xC0) == 0xC0;
  if (threaded) {
    lzma_mt mt{};
    mt.flags = 0;
    mt.threads = XzDecoderThreads();
    mt.timeout = 0;
    mt.memlimit_threading = XzThreadingMemory();
    mt.memlimit_stop = UINT64_MAX;
    ret = lzma_stream_decoder_mt(&strm_, &mt);
  } else {
    ret = lzma_stream_decoder(&strm_, UINT64_MAX, 0);
  }
  if (ret != LZMA_OK) return Fail(XzErrorText(ret));
  if (blocks_in_threads_) ReadIndex();
  strm_.next_in = buf_.get();
  strm_.avail_in = have;
  return {};
}

// The index sits before the stream footer at the end of the file. It is
// taken only when the index accounts for the whole file: one stream, nothing
// after it (ReadXzIndex). The read leaves the file offset and the count of
// the reader alone.
void XzDecoder::ReadIndex() {
  struct stat st {};
  if (fstat(in_->R, &st) != 0 || !S_ISREG(st.st_mode)) return;
  Result<XzIndex> index = ReadXzIndex(in_->R, st.st_size);
  if (!index) return;
  index_ = std::move(*index);
  file_size_ = st.st_size;
}

int64_t XzDecoder::Consumed() const {
  if (!index_) return in_->Total;
  lzma_index_iter it;
  lzma_index_iter_init(&it, index_.get());
  // Past the last block the whole stream has been read.
  if (lzma_index_iter_locate(&it, strm_.total_out)) return in_->Total;
  // Within a block, compressed and decoded bytes are taken to go in step.
  const auto into = static_cast<unsigned __int128>(
      strm_.total_out - it.block.uncompressed_file_offset);
  const uint64_t needed = it.block.compressed_file_offset +
                          static_cast<uint64_t>(into * it.block.total_size /
                                                it.block.uncompressed_size);
  const uint64_t read = (needed / kInputSize + 1) * kInputSize;
  return std::min({static_cast<int64_t>(std::min<uint64_t>(read, INT64_MAX)),
                   file_size_, in_->Total});
}

Result<size_t> XzDecoder::Read(uint8_t* out, size_t cap) {
  if (pending_) return std::unexpected(*pending_);
  if (stream_end_) return 0;
  strm_.next_out = out;
  strm_.avail_out = cap;
  // Input is given whenever the decoder has used up what it had, also while
  // it has not yet filled `out`: the threaded decoder starts a thread for
  // each further block only as that block's input is passed in, and so
  // decodes ahead only as far as it has been fed.
  while (strm_.avail_out > 0) {
    if (strm_.avail_in == 0 && !input_eof_) {
      if (auto r = FillInput(); !r) return std::unexpected(r.error());
    }
    lzma_ret ret = lzma_code(&strm_, input_eof_ ? LZMA_FINISH : LZMA_RUN);
    if (ret == LZMA_STREAM_END) {
      stream_end_ = true;
      break;
    }
    if (ret != LZMA_OK) {
      // The bytes decoded before the failure are still good; the failure
      // comes with the next read.
      pending_ = Error{XzErrorText(ret)};
      if (strm_.avail_out < cap) break;
      return std::unexpected(*pending_);
    }
  }
  return cap - strm_.avail_out;
}

}  // namespace vorlets
