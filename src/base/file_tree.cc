/*
 * Walks the tree with error codes instead of exceptions and sorts at the end, since directories
 * are read in no particular order.
 */
#include "base/file_tree.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vorlets {

Result<std::vector<std::string>> ListTree(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec);
  const fs::recursive_directory_iterator end;
  std::string failed_at = dir;
  while (!ec && it != end) {
    out.push_back(it->path().string());
    // increment() opens the entry just listed when it is a directory, so a failure is reported
    // under that path.
    failed_at = out.back();
    it.increment(ec);
  }
  if (ec) return SysFail("open " + failed_at, ec.value());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vorlets
