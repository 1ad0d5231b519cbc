// Decoding of an xz archive made of several blocks, block by block in
// threads of our own, from the stream index at the end of the file. Each
// thread reads a block's compressed bytes with pread and decodes it into a
// buffer of its own; the reader takes the decoded bytes in order, piece by
// piece, as from DecodeAhead, the start of a block already while the rest
// of it is decoded. Decoded blocks are released as the
// reader moves past them, and only so many blocks are decoding or decoded
// at a time (one per CPU and two for the reader, within a memory budget),
// so the memory stays bounded whatever the archive's size.
//
// A file whose data spans later blocks need not wait for them in turn: once
// the reader names the file's descriptor and where its data lies in the
// decoded stream (WriteAhead), each later block's part of it is written at
// its offset in the file by the thread that decoded it, as soon as it is
// decoded, and the reader only passes over those bytes (WrittenAhead).
#pragma once

#include <lzma.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/decode_ahead.h"
#include "base/error.h"

namespace vorlets {

class BlockDecoder {
 public:
  // A decoder for the archive open at `fd` (`path` names it in failures),
  // already running: nullptr unless the file is a regular file holding one
  // xz stream of at least two blocks, none of them empty, each small enough
  // to be decoded within the memory budget, and threads could be started.
  // The caller then decodes the stream as it would have anyway. `fd` must
  // stay open until the destructor has returned.
  static std::unique_ptr<BlockDecoder> Open(int fd, const std::string& path);
  ~BlockDecoder();
  BlockDecoder(const BlockDecoder&) = delete;
  BlockDecoder& operator=(const BlockDecoder&) = delete;

  // As DecodeAhead::Next: the next piece (at most kDecodeChunk bytes, never
  // across a block's end), valid until two more pieces have been taken;
  // empty pieces after the end; after a failure, which follows the good
  // bytes of the block before it, that failure at every call. `Consumed`
  // follows the output as XzDecoder::Consumed does for blocks in threads.
  struct Piece {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    int64_t Consumed = 0;
    int Block = -1;  // the block the bytes come from
  };
  Result<Piece> Next();

  // The count of compressed bytes before any piece was taken.
  int64_t StartConsumed() const { return ConsumedAt(0); }

  // From now on, the bytes [start, start + size) of the decoded stream are
  // a file's data, to be written to `fd` at their offset from `start`: the
  // part of every block no piece has been taken from yet is written by a
  // decoding thread, as soon as the block is decoded (or at once, for one
  // decoded already); a piece of such a block comes only once its part is
  // written. Replaces an earlier range. False, and no range, when the data
  // ends within the blocks pieces were taken from: nothing to write ahead.
  bool WriteAhead(int fd, int64_t start, int64_t size);

  // Ends the range: returns once no thread writes to its descriptor any
  // more. Parts not yet written are not.
  void EndWriteAhead();

  // True when the pieces of `block` that fall within the current range were
  // written ahead: `error` is then 0 or the write's errno.
  bool WrittenAhead(int block, int* error);

 private:
  struct Block {
    uint64_t CompressedOffset = 0;  // of its header in the file
    uint64_t TotalSize = 0;         // header, data, padding and check
    uint64_t UnpaddedSize = 0;
    int64_t Start = 0;  // in the decoded stream
    int64_t Size = 0;   // decoded
  };
  enum class State { kWaiting, kDecoding, kDone, kFailed, kReleased };
  struct Slot {
    State St = State::kWaiting;
    std::unique_ptr<uint8_t[]> Out;
    int64_t Decoded = 0;  // bytes good in Out (all of them when kDone)
    std::optional<Error> Failure;
    bool Writing = false;     // its part of the range is being written
    uint64_t WrittenFor = 0;  // the range its part was written for
    int WriteError = 0;
  };
  struct Range {
    uint64_t Id = 0;  // 0: none
    int Fd = -1;
    int64_t Start = 0;
    int64_t Size = 0;
  };

  BlockDecoder(int fd, std::string path, lzma_check check,
               std::vector<Block> blocks, int64_t file_size, uint64_t budget);
  void Run();
  // Decodes block `b` into its slot's buffer; the failure when it can't.
  std::optional<Error> Decode(size_t b, lzma_stream* strm, uint8_t* in);
  // Writes block `b`'s part of `range`; 0 or errno.
  int WritePart(size_t b, const Range& range) const;
  // Writes block `b`'s part of the current range with `lock` let go for the
  // write, and records how it went in its slot (called locked, the slot
  // marked Writing).
  void WriteAheadPart(std::unique_lock<std::mutex>& lock, size_t b);
  bool Overlaps(size_t b, const Range& range) const;
  // True when block `next_` may start (called locked).
  bool MayStart() const;
  int64_t ConsumedAt(int64_t out) const;
  uint64_t Cost(size_t b) const;

  int fd_;
  std::string path_;
  lzma_check check_;
  std::vector<Block> blocks_;
  int64_t file_size_;
  int64_t total_ = 0;  // decoded bytes in the stream
  uint64_t budget_;
  size_t window_ = 0;  // blocks decoding or decoded at most

  std::mutex mutex_;
  std::condition_variable work_;   // for the threads: work to do, a stop
  std::condition_variable ready_;  // for the reader: decoded, written
  std::vector<Slot> slots_;
  size_t next_ = 0;              // the next block to decode
  size_t released_ = 0;          // blocks before this one are released
  uint64_t in_use_ = 0;          // the Cost of the blocks decoding or decoded
  int taken_ = -1;               // the last block a piece was taken from
  int held_[2] = {-1, -1};       // the blocks of the last two pieces taken
  int64_t pos_ = 0;              // decoded bytes handed out
  std::optional<Error> failed_;  // handed out: every later call repeats it
  Range range_;
  uint64_t range_ids_ = 0;
  std::deque<size_t> writes_;  // decoded blocks whose part is to be written
  int writes_running_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace vorlets
