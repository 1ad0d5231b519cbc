/*
 * Passes a fixed set of buffers round between decoder and reader: from free_ to DecodeOne, through
 * ready_ to Next, into held_ and back to free_. mutex_ guards these lists, while the decoding
 * itself runs unlocked on a buffer that is in none of them. Both sides wait on the same condition
 * variable.
 */
#include "archive/decode_ahead.h"

#include <system_error>

namespace vorlets {

DecodeAhead::DecodeAhead(XzDecoder* xz, bool threaded, size_t piece_size,
                         size_t pool_size)
    : xz_(xz), piece_size_(piece_size) {
  for (size_t i = 0; i < pool_size; ++i) {
    pool_.emplace_back(new uint8_t[piece_size_]);
    free_.push_back(pool_.back().get());
  }
  if (!threaded) return;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread: Next decodes in the caller's thread.
  }
}

DecodeAhead::~DecodeAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DecodeAhead::Run() {
  while (DecodeOne()) {
  }
}

bool DecodeAhead::DecodeOne() {
  uint8_t* buffer = nullptr;
  {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return stop_ || !free_.empty(); });
    if (stop_ || done_) return false;
    buffer = free_.back();
    free_.pop_back();
  }
  Result<size_t> n = xz_->Read(buffer, piece_size_);
  Slot slot;
  slot.Consumed = xz_->Consumed();
  const bool more = n && *n > 0;
  if (more) {
    slot.Buffer = buffer;
    slot.Size = *n;
  } else if (!n) {
    slot.Failure = n.error();
  }
  {
    std::lock_guard lock(mutex_);
    if (!more) {
      free_.push_back(buffer);
      done_ = true;
    }
    ready_.push_back(std::move(slot));
  }
  wake_.notify_all();
  return more;
}

Result<DecodeAhead::Piece> DecodeAhead::Next() {
  std::unique_lock lock(mutex_);
  // Without a thread the slot is made here, unlocked because DecodeOne takes mutex_ itself. With
  // at least three buffers and two of them held, one is free, so its wait doesn't block.
  if (!thread_.joinable()) {
    while (ready_.empty()) {
      lock.unlock();
      DecodeOne();
      lock.lock();
    }
  }
  wake_.wait(lock, [&] { return !ready_.empty(); });
  const Slot& front = ready_.front();
  if (front.Failure) return std::unexpected(*front.Failure);
  Piece piece{front.Buffer, front.Size, front.Consumed};
  uint8_t* taken = front.Buffer;
  // The last slot stays queued: every later call gets the end again.
  if (taken != nullptr) ready_.pop_front();
  // After pieces A and B, taking C frees A and holds B and C, so a piece outlives one further
  // call.
  if (held_[0] != nullptr) free_.push_back(held_[0]);
  held_[0] = held_[1];
  held_[1] = taken;
  lock.unlock();
  wake_.notify_all();
  return piece;
}

}  // namespace vorlets
