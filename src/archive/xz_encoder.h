// The xz layer of a package archive being built: LZMA2 alone at a preset, in
// blocks of a fixed uncompressed size compressed by several threads
// (liblzma's multithreaded stream encoder), with CRC64 checks. Each block
// records its sizes, so the archive also decodes on several cores. The bytes
// depend on the input, the preset and the block size only, never on the
// number of threads.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace vorlets {

// Receives each piece of compressed output, in order.
using XzSink = std::function<Result<void>(std::string_view)>;

class XzEncoder {
 public:
  explicit XzEncoder(XzSink sink);
  ~XzEncoder();
  XzEncoder(const XzEncoder&) = delete;
  XzEncoder& operator=(const XzEncoder&) = delete;

  // `threads` 0 means one per core. Failures: XzErrorText's texts
  // ("xz: unsupported options" for a bad preset or block size).
  Result<void> Start(uint32_t preset, uint64_t block_size, uint32_t threads);

  // Compresses `bytes`; output goes to the sink as it is produced. A sink
  // failure is returned as it is.
  Result<void> Write(std::string_view bytes);

  // Ends the stream (last block, index, footer) and hands out the rest.
  Result<void> Finish();

 private:
  Result<void> Run(lzma_action action);

  XzSink sink_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  std::unique_ptr<uint8_t[]> out_;
};

}  // namespace vorlets
