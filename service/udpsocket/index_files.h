// The archives this machine's package index lists, by file name: what the
// discovery responder may fetch for the LAN, and where from. Only the
// index's own mirror URLs are ever fetched, never an address from the
// network.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorlets {

class Database;

struct IndexedFile {
  // The SHA-256 the index records (64 lowercase hexadecimal characters).
  std::string Hash;
  // The URLs whose file name is this one, in the index's order.
  std::vector<std::string> Urls;
  // The packages whose archive it is.
  std::vector<std::string> Realnames;
};

class IndexFiles {
 public:
  explicit IndexFiles(std::string index_path) : path_(std::move(index_path)) {}

  // The entry for `file_name`, read from the index as it is now (it is
  // read again when the file has changed or the last read failed). Nothing
  // when the index lacks it, can't be read, or gives it two different
  // digests.
  std::optional<IndexedFile> Find(const std::string& file_name);
  // Grows each time the index is read anew (after Find has seen it change).
  uint64_t Generation() const { return generation_; }
  // The names of the files of `realnames` (the index as last read).
  std::vector<std::string> FilesOf(const std::vector<std::string>& realnames);

 private:
  // False when the index could not be read to its end (busy, broken): it
  // is then read again at the next look, changed or not.
  bool Reload();
  void readRealnames(Database& db);

  std::string path_;
  bool loaded_ = false;
  uint64_t generation_ = 0;
  ino_t ino_ = 0;
  off_t size_ = 0;
  timespec mtime_{};
  std::unordered_map<std::string, IndexedFile> files_;
};

}  // namespace vorlets
