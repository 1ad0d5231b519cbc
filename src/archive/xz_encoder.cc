#include "archive/xz_encoder.h"

#include "archive/xz_decoder.h"

namespace vorlets {
namespace {
constexpr size_t kOutputSize = 1 << 20;
// More threads only add memory: the blocks of a package are few.
constexpr uint32_t kMaxThreads = 64;
}  // namespace

XzEncoder::XzEncoder(XzSink sink)
    : sink_(std::move(sink)), out_(new uint8_t[kOutputSize]) {}

XzEncoder::~XzEncoder() { lzma_end(&strm_); }

Result<void> XzEncoder::Start(uint32_t preset, uint64_t block_size,
                              uint32_t threads) {
  lzma_mt mt{};
  mt.flags = 0;
  mt.block_size = block_size;
  mt.timeout = 0;
  mt.preset = preset;
  mt.check = LZMA_CHECK_CRC64;
  mt.threads = threads > 0 ? threads : lzma_cputhreads();
  if (mt.threads == 0) mt.threads = 1;
  if (mt.threads > kMaxThreads) mt.threads = kMaxThreads;
  // Each thread holds a block in and out and its own encoder (about 150 MiB
  // at preset 6 with 20 MiB blocks): fewer threads when that would take
  // more than a quarter of the machine's memory, as for decoding.
  uint64_t physmem = lzma_physmem();
  uint64_t limit = physmem > 0 ? physmem / 4 : uint64_t{1} << 30;
  while (mt.threads > 1 && lzma_stream_encoder_mt_memusage(&mt) > limit) {
    --mt.threads;
  }
  lzma_ret ret = lzma_stream_encoder_mt(&strm_, &mt);
  if (ret != LZMA_OK) return Fail(XzErrorText(ret));
  strm_.next_out = out_.get();
  strm_.avail_out = kOutputSize;
  return {};
}

Result<void> XzEncoder::Run(lzma_action action) {
  for (;;) {
    lzma_ret ret = lzma_code(&strm_, action);
    if (ret != LZMA_OK && ret != LZMA_STREAM_END) return Fail(XzErrorText(ret));
    bool full = strm_.avail_out == 0;
    if (full || ret == LZMA_STREAM_END) {
      size_t n = kOutputSize - strm_.avail_out;
      if (n > 0) {
        Result<void> r =
            sink_(std::string_view(reinterpret_cast<char*>(out_.get()), n));
        if (!r) return r;
      }
      strm_.next_out = out_.get();
      strm_.avail_out = kOutputSize;
    }
    if (ret == LZMA_STREAM_END) return {};
    if (action == LZMA_RUN && strm_.avail_in == 0 && !full) return {};
  }
}

Result<void> XzEncoder::Write(std::string_view bytes) {
  strm_.next_in = reinterpret_cast<const uint8_t*>(bytes.data());
  strm_.avail_in = bytes.size();
  return Run(LZMA_RUN);
}

Result<void> XzEncoder::Finish() {
  strm_.next_in = nullptr;
  strm_.avail_in = 0;
  return Run(LZMA_FINISH);
}

}  // namespace vorlets
