/*
 * Decodes an .xz file of several blocks in parallel and hands the decoded bytes to one reader in
 * order. Open builds the block table from the file's index and starts the workers; Run claims
 * blocks in order and Decode fills each one's slot, from which Next takes pieces and frees blocks
 * that are done with. Between WriteAhead and EndWriteAhead the workers also write finished blocks
 * straight into an output file, and WrittenAhead tells the reader which ones. One mutex guards the
 * shared state; work_ wakes workers, while ready_ wakes the reader's side.
 */
#include "archive/block_decoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "archive/xz_decoder.h"
#include "archive/xz_index.h"

namespace vorlets {
namespace {

constexpr size_t kInputSize = size_t{1} << 20;

// Reads up to `n` bytes at `offset`, fewer only at the end of the file;
// -1 with errno set on a failure.
ssize_t preadSome(int fd, uint8_t* buf, size_t n, int64_t offset) {
  size_t got = 0;
  while (got < n) {
    ssize_t r =
        ::pread(fd, buf + got, n - got, offset + static_cast<int64_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

struct StreamEnd {
  void operator()(lzma_stream* s) const {
    lzma_end(s);
    delete s;
  }
};

}  // namespace

// Null means that the file can't be decoded this way, not that it is corrupt. The workers read
// through fd until the destructor has joined them, so it must stay open that long; pread leaves
// its file position alone.
std::unique_ptr<BlockDecoder> BlockDecoder::Open(int fd,
                                                 const std::string& path) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  Result<XzIndex> index = ReadXzIndex(fd, st.st_size);
  if (!index) return nullptr;
  uint8_t header[LZMA_STREAM_HEADER_SIZE];
  lzma_stream_flags flags;
  // The stream header names the integrity check, which a block header doesn't carry; Decode needs
  // it to set up each block.
  if (preadSome(fd, header, sizeof header, 0) !=
          static_cast<ssize_t>(sizeof header) ||
      lzma_stream_header_decode(&flags, header) != LZMA_OK) {
    return nullptr;
  }
  const uint64_t budget = XzThreadingMemory();
  std::vector<Block> blocks;
  lzma_index_iter it;
  lzma_index_iter_init(&it, index->get());
  // lzma_index_iter_next returns true when no block is left, hence the negation.
  while (!lzma_index_iter_next(&it, LZMA_INDEX_ITER_BLOCK)) {
    Block b;
    b.CompressedOffset = it.block.compressed_file_offset;
    b.TotalSize = it.block.total_size;
    b.UnpaddedSize = it.block.unpadded_size;
    b.Start = static_cast<int64_t>(it.block.uncompressed_file_offset);
    b.Size = static_cast<int64_t>(it.block.uncompressed_size);
    // A block whose decoded bytes and dictionary alone take the budget is
    // left to the stream decoder, which decodes it in one thread.
    if (b.Size <= 0 || b.Size > static_cast<int64_t>(budget / 2) ||
        b.Size > INT64_MAX / 4) {
      return nullptr;
    }
    blocks.push_back(b);
  }
  if (blocks.size() < 2) return nullptr;
  std::unique_ptr<BlockDecoder> d(
      new BlockDecoder(fd, path, flags.check, std::move(blocks),
                       static_cast<int64_t>(st.st_size), budget));
  const size_t threads =
      std::min<size_t>(XzDecoderThreads(), d->blocks_.size());
  for (size_t i = 0; i < threads; ++i) {
    try {
      // The thread keeps the raw pointer, which stays good when the unique_ptr is moved to the
      // caller. If a later thread can't be started, the ones already running do all the work.
      d->threads_.emplace_back([p = d.get()] { p->Run(); });
    } catch (const std::system_error&) {
      break;
    }
  }
  if (d->threads_.empty()) return nullptr;
  return d;
}

// slots_ is sized from the member because the parameter has been moved from, so blocks_ must be
// declared before it. It must not be resized later: workers keep references to slots while the
// mutex is free.
BlockDecoder::BlockDecoder(int fd, std::string path, lzma_check check,
                           std::vector<Block> blocks, int64_t file_size,
                           uint64_t budget)
    : fd_(fd),
      path_(std::move(path)),
      check_(check),
      blocks_(std::move(blocks)),
      file_size_(file_size),
      budget_(budget),
      slots_(blocks_.size()) {
  total_ = blocks_.back().Start + blocks_.back().Size;
  // The limit on blocks claimed but not yet released: with 4 threads and 10 blocks it is 6, which
  // leaves room for the two blocks that Next may hold.
  window_ = std::min<size_t>(XzDecoderThreads(), blocks_.size()) + 2;
}

BlockDecoder::~BlockDecoder() {
  {
    // Set under the mutex, so that a worker between testing its condition and going to sleep can't
    // miss the wake-up.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

// Each block costs its decoded bytes and about as much again for the
// dictionary its decoder fills while decoding it.
uint64_t BlockDecoder::Cost(size_t b) const {
  return 2 * static_cast<uint64_t>(blocks_[b].Size);
}

// Needs the mutex. While taken_ is -1, block 0 passes the first test (0 <= 0), so the block that
// Next waits for can't be held up by the limits.
bool BlockDecoder::MayStart() const {
  if (next_ >= blocks_.size()) return false;
  // The block the reader takes from next always may: the blocks it holds
  // may take the whole budget.
  if (static_cast<int64_t>(next_) <= static_cast<int64_t>(taken_) + 1)
    return true;
  return next_ - released_ < window_ && in_use_ + Cost(next_) <= budget_;
}

// Both intervals are half open: a block covering 100 to 200 doesn't overlap a range starting at
// 200. An Id of 0 means that no range is set.
bool BlockDecoder::Overlaps(size_t b, const Range& range) const {
  const Block& k = blocks_[b];
  return range.Id != 0 && range.Start < k.Start + k.Size &&
         k.Start < range.Start + range.Size;
}

// Copies the shared part to its place in the file, where offset 0 stands for range.Start. For a
// block covering 100 to 200 and a range of 100 bytes from 150, it writes 50 bytes from data + 50
// at offset 0. The two must overlap, or the length would wrap around. Returns 0 or an errno value.
int BlockDecoder::WritePart(size_t b, const Range& range) const {
  const Block& k = blocks_[b];
  const int64_t from = std::max(k.Start, range.Start);
  const int64_t to = std::min(k.Start + k.Size, range.Start + range.Size);
  const uint8_t* data = slots_[b].Out.get() + (from - k.Start);
  int64_t at = from - range.Start;
  size_t left = static_cast<size_t>(to - from);
  while (left > 0) {
    ssize_t n = ::pwrite(range.Fd, data, left, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    at += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

// Enters and leaves with the mutex held, but writes without it. The range is copied because
// EndWriteAhead may clear range_ meanwhile, and the count goes up before the unlock so that
// EndWriteAhead waits for this write. The caller has set Writing, which keeps Next from passing
// the block and freeing its buffer; it must notify ready_ afterwards.
void BlockDecoder::WriteAheadPart(std::unique_lock<std::mutex>& lock,
                                  size_t b) {
  const Range range = range_;
  ++writes_running_;
  lock.unlock();
  const int err = WritePart(b, range);
  lock.lock();
  --writes_running_;
  Slot& slot = slots_[b];
  slot.Writing = false;
  slot.WrittenFor = range.Id;
  slot.WriteError = err;
}

// Runs without the mutex and returns nothing on success. On an error the bytes published so far
// stay valid, and Next hands them out before it reports the failure.
std::optional<Error> BlockDecoder::Decode(size_t b, lzma_stream* strm,
                                          uint8_t* in) {
  const Block& k = blocks_[b];
  Slot& slot = slots_[b];
  const auto offset = static_cast<int64_t>(k.CompressedOffset);
  const auto corrupt = [] { return Error{XzErrorText(LZMA_DATA_ERROR)}; };
  const auto readFailure = [&](ssize_t n) {
    if (n < 0) return SysFail("read " + path_, errno).error();
    return Error{XzErrorText(LZMA_BUF_ERROR)};
  };
  ssize_t n = preadSome(fd_, in, 1, offset);
  if (n != 1) return readFailure(n);
  if (in[0] == 0) return corrupt();  // the index where a block should be
  // The first byte encodes the header's length as (byte + 1) * 4, so 2 means 12 bytes. The most is
  // 1024, which fits the input buffer.
  const uint32_t header_size = lzma_block_header_size_decode(in[0]);
  if (header_size > k.TotalSize) return corrupt();
  n = preadSome(fd_, in, header_size, offset);
  if (n != static_cast<ssize_t>(header_size)) return readFailure(n);
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block block{};
  block.version = 1;
  block.check = check_;
  block.filters = filters;
  block.header_size = header_size;
  lzma_ret ret = lzma_block_header_decode(&block, nullptr, in);
  if (ret != LZMA_OK) return Error{XzErrorText(ret)};
  const auto freeFilters = [&] {
    for (size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) {
      std::free(filters[i].options);
      filters[i].options = nullptr;
    }
  };
  const auto size = static_cast<lzma_vli>(k.Size);
  // Checks the header against the index and fills in the compressed size. With both sizes set, the
  // decoder can refuse a block that doesn't match them.
  if (lzma_block_compressed_size(&block, k.UnpaddedSize) != LZMA_OK ||
      (block.uncompressed_size != LZMA_VLI_UNKNOWN &&
       block.uncompressed_size != size)) {
    freeFilters();
    return corrupt();
  }
  block.uncompressed_size = size;
  ret = lzma_block_decoder(strm, &block);
  freeFilters();  // the decoder keeps what it needs of them
  if (ret != LZMA_OK) return Error{XzErrorText(ret)};

  // A failed allocation becomes this block's error; an exception leaving the thread would end the
  // process.
  slot.Out.reset(new (std::nothrow) uint8_t[static_cast<size_t>(k.Size)]);
  if (!slot.Out) return Error{XzErrorText(LZMA_MEM_ERROR)};
  // The output is made known a piece at a time: the reader may take the
  // start of a block while the rest is decoded.
  const auto size_out = static_cast<uint64_t>(k.Size);
  // Taking the mutex also makes the bytes written before it visible to the reader that sees the
  // new Decoded.
  const auto publish = [&] {
    std::lock_guard lock(mutex_);
    slot.Decoded = static_cast<int64_t>(strm->total_out);
    ready_.notify_all();
  };
  strm->next_out = slot.Out.get();
  // Output space is granted a chunk at a time, so that lzma_code returns at each chunk's end. A
  // block of 2.5 chunks is published at 1, 2 and 2.5.
  strm->avail_out =
      static_cast<size_t>(std::min<uint64_t>(size_out, kDecodeChunk));
  int64_t at = offset + header_size;
  const int64_t end = offset + static_cast<int64_t>(k.TotalSize);
  for (;;) {
    // Looked at on each turn, so that the destructor doesn't wait for a whole block.
    if (stop_) return Error{"stopped"};
    if (strm->avail_in == 0 && at < end) {
      n = preadSome(fd_, in,
                    static_cast<size_t>(std::min<int64_t>(
                        end - at, static_cast<int64_t>(kInputSize))),
                    at);
      if (n <= 0) {
        publish();
        return readFailure(n);
      }
      at += n;
      strm->next_in = in;
      strm->avail_in = static_cast<size_t>(n);
    }
    ret = lzma_code(strm, LZMA_RUN);
    if (ret == LZMA_STREAM_END) break;
    // Using up the block's input without reaching its end means that the data is cut short.
    if (ret != LZMA_OK || (strm->avail_in == 0 && at >= end)) {
      publish();
      return Error{XzErrorText(ret == LZMA_OK ? LZMA_BUF_ERROR : ret)};
    }
    if (strm->avail_out == 0 && strm->total_out < size_out) {
      publish();
      strm->avail_out = static_cast<size_t>(
          std::min<uint64_t>(size_out - strm->total_out, kDecodeChunk));
    }
  }
  publish();
  // The decoder's own end isn't enough: the block must also have used exactly the bytes that the
  // index gives it and produced exactly the size listed.
  if (strm->total_out != size_out || strm->avail_in != 0 || at != end)
    return corrupt();
  return std::nullopt;
}

void BlockDecoder::Run() {
  std::unique_ptr<lzma_stream, StreamEnd> strm(new lzma_stream);
  *strm = LZMA_STREAM_INIT;
  std::unique_ptr<uint8_t[]> in(new uint8_t[kInputSize]);
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || !writes_.empty() || MayStart(); });
    if (stop_) return;
    // Queued writes go before new blocks, because Next waits for a block that is still marked as
    // Writing.
    if (!writes_.empty()) {
      const size_t b = writes_.front();
      writes_.pop_front();
      WriteAheadPart(lock, b);
      ready_.notify_all();
      continue;
    }
    const size_t b = next_++;
    // Charged at the claim, before the buffer exists, so that other workers count it in MayStart.
    in_use_ += Cost(b);
    slots_[b].St = State::kDecoding;
    const bool last = next_ >= blocks_.size();
    lock.unlock();
    std::optional<Error> failure = Decode(b, strm.get(), in.get());
    // A thread with no block left frees its decoder's dictionary now.
    if (last) {
      lzma_end(strm.get());
      *strm = LZMA_STREAM_INIT;
    }
    lock.lock();
    Slot& slot = slots_[b];
    if (failure) {
      slot.St = State::kFailed;
      slot.Failure = std::move(failure);
    } else {
      slot.St = State::kDone;
      // Tested under the same lock that sets kDone: either WriteAhead finds the block done and
      // queues it, or this worker sees the range, so no block is missed or written twice. Blocks
      // up to taken_ are the reader's.
      if (static_cast<int>(b) > taken_ && Overlaps(b, range_)) {
        slot.Writing = true;
        WriteAheadPart(lock, b);
      }
    }
    ready_.notify_all();
  }
}

// Estimates how much of the file has been read once `out` bytes are decoded, rounded up to whole
// input reads. If a block at file offset 3,000,000 packs 4,000,000 bytes into 1,000,000, then
// 1,000,000 bytes into it `needed` is 3,250,000 and the result 4,194,304, or the file size if that
// is less.
int64_t BlockDecoder::ConsumedAt(int64_t out) const {
  if (out >= total_) return file_size_;
  auto k =
      std::upper_bound(blocks_.begin(), blocks_.end(), out,
                       [](int64_t v, const Block& b) { return v < b.Start; }) -
      1;
  // Within a block, compressed and decoded bytes are taken to go in step.
  const auto into = static_cast<unsigned __int128>(out - k->Start);
  const uint64_t needed = k->CompressedOffset +
                          static_cast<uint64_t>(into * k->TotalSize /
                                                static_cast<uint64_t>(k->Size));
  const uint64_t read = (needed / kInputSize + 1) * kInputSize;
  return static_cast<int64_t>(
      std::min<uint64_t>(read, static_cast<uint64_t>(file_size_)));
}

// Waits for the next piece. Its data points into the block's buffer and stays valid through the
// following call, but may be freed by the one after that. At the end the piece is empty with block
// -1; a failure is returned again by each later call.
Result<BlockDecoder::Piece> BlockDecoder::Next() {
  std::unique_lock lock(mutex_);
  if (failed_) return std::unexpected(*failed_);
  if (pos_ >= total_) return Piece{nullptr, 0, file_size_, -1};
  auto b = static_cast<size_t>(
      std::upper_bound(blocks_.begin(), blocks_.end(), pos_,
                       [](int64_t v, const Block& k) { return v < k.Start; }) -
      blocks_.begin() - 1);
  Slot& slot = slots_[b];
  const Block& k = blocks_[b];
  const int64_t into = pos_ - k.Start;
  // A block still decoding gives what it has decoded so far.
  ready_.wait(lock, [&] {
    return ((slot.St == State::kDone || slot.St == State::kFailed) &&
            !slot.Writing) ||
           (slot.St == State::kDecoding && slot.Decoded > into);
  });
  // If a block failed after 300 good bytes, a reader at 200 still gets the rest of them; only at
  // 300 does it get the error.
  if (slot.St == State::kFailed && into >= slot.Decoded) {
    failed_ = *slot.Failure;
    return std::unexpected(*failed_);
  }
  const int64_t good = slot.St == State::kDone ? k.Size : slot.Decoded;
  // (A block taken from while it decodes is not written ahead: its part is
  // the reader's to write.)
  const auto chunk = static_cast<int64_t>(kDecodeChunk);
  // Pieces end at multiples of the chunk in the whole output, wherever blocks start: with a chunk
  // of 64, a piece from 150 ends at 192 at the latest.
  const int64_t boundary = (pos_ / chunk + 1) * chunk;
  const int64_t end = std::min(k.Start + good, boundary);
  Piece piece{slot.Out.get() + into, static_cast<size_t>(end - pos_), 0,
              static_cast<int>(b)};
  pos_ = end;
  piece.Consumed = ConsumedAt(pos_);
  // A new block taken lets the one after it start, and blocks before the
  // older of the two pieces held are done with.
  bool moved = taken_ != static_cast<int>(b);
  taken_ = static_cast<int>(b);
  held_[0] = held_[1];
  held_[1] = static_cast<int>(b);
  // For pieces from blocks 3, 3, 4 and 4, the third call still keeps block 3 and the fourth frees
  // it.
  const auto keep = static_cast<size_t>(held_[0] < 0 ? 0 : held_[0]);
  for (; released_ < keep; ++released_) {
    Slot& old = slots_[released_];
    old.Out.reset();
    old.St = State::kReleased;
    in_use_ -= Cost(released_);
    moved = true;
  }
  lock.unlock();
  if (moved) work_.notify_all();
  return piece;
}

// Lets the workers write decoded bytes from `start` on, `size` of them, to fd from its offset 0.
// False means that no range was set and the reader writes everything. After true, fd must stay
// open until EndWriteAhead returns.
bool BlockDecoder::WriteAhead(int fd, int64_t start, int64_t size) {
  EndWriteAhead();
  std::lock_guard lock(mutex_);
  // Data that ends within the blocks handed out already is the reader's.
  const Block& last = blocks_[static_cast<size_t>(std::max(taken_, 0))];
  if (start + size <= last.Start + last.Size) return false;
  range_ = Range{++range_ids_, fd, start, size};
  bool queued = false;
  const size_t first = taken_ < 0 ? 0 : static_cast<size_t>(taken_) + 1;
  for (size_t b = first; b < next_; ++b) {
    // Blocks still decoding are passed over; Run writes them when they are done.
    if (slots_[b].St == State::kDone && Overlaps(b, range_)) {
      slots_[b].Writing = true;
      writes_.push_back(b);
      queued = true;
    }
  }
  if (queued) work_.notify_all();
  return true;
}

// Once this returns, no worker uses the range's fd. The range is cleared first so that no new
// write starts during the wait, and queued slots lose their Writing mark, or Next would wait for
// writes that nobody will do.
void BlockDecoder::EndWriteAhead() {
  std::unique_lock lock(mutex_);
  if (range_.Id == 0) return;
  range_ = Range{};
  for (size_t b : writes_) slots_[b].Writing = false;
  writes_.clear();
  ready_.wait(lock, [&] { return writes_running_ == 0; });
}

// True means that the block's part of the current range has been tried, with *error 0 or the errno
// of the write; on false, *error is left alone and the part is the reader's to write. Ask before
// EndWriteAhead, which makes every answer false.
bool BlockDecoder::WrittenAhead(int block, int* error) {
  std::lock_guard lock(mutex_);
  if (block < 0 || static_cast<size_t>(block) >= slots_.size()) return false;
  const Slot& slot = slots_[static_cast<size_t>(block)];
  if (range_.Id == 0 || slot.WrittenFor != range_.Id) return false;
  *error = slot.WriteError;
  return true;
}

}  // namespace vorlets
