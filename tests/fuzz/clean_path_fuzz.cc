// Entry-name cleaning: the result is clean (cleaning it again changes
// nothing), never empty, and holds no empty, "." or (below the root) ".."
// element.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/clean_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  std::string clean = vorlets::CleanPath(path);
  if (clean.empty() || vorlets::CleanPath(clean) != clean) std::abort();
  if (clean == "." || clean == "/") return 0;
  if (clean.find("//") != std::string::npos) std::abort();
  if (clean.starts_with("/../") || clean == "/..") std::abort();
  std::string wrapped = "/" + clean + "/";
  if (wrapped.find("/./") != std::string::npos) std::abort();
  return 0;
}
