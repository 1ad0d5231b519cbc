/*
 * Passes bytes from a calling thread to one hashing thread in fixed-size buffers. A buffer goes
 * from free_ to filling_, then through ready_ to the worker, and back to free_. mutex_ guards
 * free_, ready_ and done_; filling_ stays with the caller, and sha_ belongs to the worker until
 * Finish has joined it.
 */
#include "archive/sha256_behind.h"

#include <cstring>
#include <system_error>

namespace vorlets {
namespace {

constexpr size_t kChunkSize = size_t{1} << 20;
constexpr int kPoolSize = 4;

}  // namespace

Sha256Behind::Sha256Behind() {
  for (int i = 0; i < kPoolSize; ++i) {
    pool_.emplace_back(new char[kChunkSize]);
    free_.push_back(pool_.back().get());
  }
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread: Update hashes in the caller's thread.
  }
}

Sha256Behind::~Sha256Behind() { Finish(); }

void Sha256Behind::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return done_ || !ready_.empty(); });
    // An empty queue here means done_ is set; chunks queued before the end are still hashed first.
    if (ready_.empty()) return;
    Chunk chunk = ready_.front();
    ready_.pop_front();
    // The chunk is in neither list now, so the caller can't refill it while it is hashed unlocked.
    lock.unlock();
    sha_.Update(std::string_view(chunk.Data, chunk.Size));
    lock.lock();
    free_.push_back(chunk.Data);
    wake_.notify_all();
  }
}

void Sha256Behind::Update(std::string_view bytes) {
  if (!thread_.joinable()) {
    sha_.Update(bytes);
    return;
  }
  // With no buffer begun, 2.5 MiB fills and queues two and leaves 512 KiB in a third.
  while (!bytes.empty()) {
    if (filling_.Data == nullptr) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !free_.empty(); });
      filling_ = Chunk{free_.back(), 0};
      free_.pop_back();
    }
    size_t take = std::min(bytes.size(), kChunkSize - filling_.Size);
    std::memcpy(filling_.Data + filling_.Size, bytes.data(), take);
    filling_.Size += take;
    bytes.remove_prefix(take);
    if (filling_.Size == kChunkSize) {
      {
        std::lock_guard lock(mutex_);
        ready_.push_back(filling_);
      }
      wake_.notify_all();
      filling_ = Chunk{};
    }
  }
}

void Sha256Behind::Finish() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    if (filling_.Data != nullptr) ready_.push_back(filling_);
    filling_ = Chunk{};
    done_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::string Sha256Behind::HexDigest() {
  Finish();
  return sha_.HexDigest();
}

}  // namespace vorlets
