// Decoding that runs ahead of its reader. A thread of its own calls the xz
// decoder into fixed-size buffers taken from a small pool and queues them;
// the reader takes them in order, so decoding overlaps with whatever the
// reader does with the bytes (parsing tar headers, writing files) and an
// install costs about the slower of the two instead of their sum.
//
// The pieces and their counts are those of calling the decoder in turn with
// a buffer of `piece_size` bytes: the same bytes, cut at the same places,
// each with the decoder's count of compressed bytes once it was decoded.
// The thread only decodes: it prints nothing and touches no other state. It
// is stopped and joined by the destructor. Without a thread (not asked for,
// or none to be had) the reader decodes each piece itself when it asks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "archive/xz_decoder.h"
#include "base/error.h"

namespace vorlets {

inline constexpr size_t kDecodeChunk = size_t{1} << 20;

class DecodeAhead {
 public:
  // One decoded piece. `Data` stays valid until two more pieces have been
  // taken. An empty piece is the end of the stream. `Consumed` is the
  // decoder's count of compressed bytes taken for it and all before it
  // (XzDecoder::Consumed).
  struct Piece {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    int64_t Consumed = 0;
  };

  // `xz` must be started; it is used only by the decoder from now on, until
  // the destructor has returned. Pieces are at most
  // `piece_size` bytes, in a pool of `pool_size` buffers (at least 3): the
  // reader holds two, the others let the decoder run that many pieces ahead.
  DecodeAhead(XzDecoder* xz, bool threaded, size_t piece_size = kDecodeChunk,
              size_t pool_size = 4);
  ~DecodeAhead();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // The next piece, waiting for it if need be. After the end, empty pieces;
  // after a decoder failure (which comes after the good bytes before it),
  // that failure again at every call.
  Result<Piece> Next();

 private:
  struct Slot {
    uint8_t* Buffer = nullptr;  // nullptr for the end or a failure
    size_t Size = 0;
    int64_t Consumed = 0;
    std::optional<Error> Failure;
  };

  // Decodes one piece into a free buffer and queues it; false once the
  // stream has ended or failed, or when stopped.
  bool DecodeOne();
  void Run();

  XzDecoder* xz_;
  size_t piece_size_;
  std::vector<std::unique_ptr<uint8_t[]>> pool_;

  std::mutex mutex_;
  std::condition_variable wake_;  // a buffer freed, a piece queued, a stop
  std::vector<uint8_t*> free_;
  std::deque<Slot> ready_;
  uint8_t* held_[2] = {nullptr, nullptr};  // the last two pieces taken
  bool done_ = false;  // the last slot (end or failure) is queued
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vorlets
