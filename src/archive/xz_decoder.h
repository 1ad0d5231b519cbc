// The xz layer of a package archive: liblzma's multithreaded stream decoder
// reading compressed bytes through a CountingReader. Archives made of several
// blocks that record their sizes are decoded on every core, within a
// bounded amount of memory; a single-block archive is decoded in one thread
// as usual. Only one xz stream is read; whatever follows it in the file is
// not examined.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "archive/counting_reader.h"
#include "archive/xz_index.h"
#include "base/error.h"

namespace vorlets {

class XzDecoder {
 public:
  explicit XzDecoder(CountingReader* in);
  ~XzDecoder();
  XzDecoder(const XzDecoder&) = delete;
  XzDecoder& operator=(const XzDecoder&) = delete;

  // Reads the stream header and verifies it, then sets up the decoder.
  // Failures: "xz: file format not recognized", "xz: unsupported options",
  // "xz: compressed data is corrupt", "xz: unexpected end of input", the
  // read's error as "read PATH: ..." given `path`. `threaded` takes the
  // multithreaded decoder, for a pass over the whole stream; without, one
  // thread decodes, as for a pass that stops early.
  Result<void> Start(const std::string& path, bool threaded = true);

  // True when the threaded decoder was started and the first block records
  // its compressed and uncompressed sizes: blocks are then decoded in
  // threads of their own (a block without them is decoded in the caller).
  bool BlocksInThreads() const { return blocks_in_threads_; }

  // Puts up to `cap` decompressed bytes into `out`: at least one byte, or 0
  // after the end of the stream. Bytes decoded before a failure are handed
  // out first; the failure comes with the next call.
  Result<size_t> Read(uint8_t* out, size_t cap);

  // Compressed bytes taken from the file for what Read has handed out so
  // far: those a reader going through the file in order, 1 MiB at a time,
  // reads to decode it. Without threads that is what was read. Blocks in
  // threads are fed ahead of the output, whole blocks at a time; their
  // count comes from the stream's index, which places the output within the
  // blocks, and is never more than what was read. A file whose index can't
  // be read this way (it holds more than the one stream, or its end is
  // damaged) counts what was read.
  int64_t Consumed() const;

 private:
  Result<void> FillInput();
  void ReadIndex();

  CountingReader* in_;
  std::string path_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  std::unique_ptr<uint8_t[]> buf_;
  bool input_eof_ = false;
  bool stream_end_ = false;
  bool blocks_in_threads_ = false;
  std::optional<Error> pending_;
  XzIndex index_;  // when blocks are in threads
  int64_t file_size_ = 0;
};

// The memory the threads decoding one archive may take together (300 MiB,
// or a quarter of the machine's memory when that is less), and how many
// threads may decode (one per CPU).
uint64_t XzThreadingMemory();
uint32_t XzDecoderThreads();

// liblzma's result as an error text.
std::string XzErrorText(lzma_ret ret);

}  // namespace vorlets
