// SHA-256 of a stream computed in a thread of its own, so that hashing
// overlaps with whatever produces the bytes (a download writing them to the
// package cache) instead of adding to it. Update copies the bytes into one of
// a few fixed-size buffers and queues the full ones; it waits only when all
// of them are queued, so the memory used stays bounded. The thread only
// hashes: it prints nothing and touches no other state. It is joined by
// HexDigest, or by the destructor. Without a thread to be had, Update hashes
// the bytes itself.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/sha256.h"

namespace vorlets {

class Sha256Behind {
 public:
  Sha256Behind();
  ~Sha256Behind();
  Sha256Behind(const Sha256Behind&) = delete;
  Sha256Behind& operator=(const Sha256Behind&) = delete;

  void Update(std::string_view bytes);
  // The digest of every byte given to Update, as 64 lowercase hexadecimal
  // characters, once they are all hashed. Ends the stream.
  std::string HexDigest();

 private:
  struct Chunk {
    char* Data = nullptr;
    size_t Size = 0;
  };
  void Run();
  void Finish();

  Sha256 sha_;
  std::vector<std::unique_ptr<char[]>> pool_;
  Chunk filling_;  // owned by the caller's thread

  std::mutex mutex_;
  std::condition_variable wake_;  // a chunk queued or freed, the end
  std::vector<char*> free_;
  std::deque<Chunk> ready_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace vorlets
