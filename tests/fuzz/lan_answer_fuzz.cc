// The discovery answer parser: input is the asked file name, a NUL byte,
// then the answer datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "net/lan_discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nul = in.find('\0');
  std::string_view name =
      nul == std::string_view::npos ? "" : in.substr(0, nul);
  std::string_view answer =
      nul == std::string_view::npos ? in : in.substr(nul + 1);
  std::optional<int64_t> port = vorlets::ParseAnswer(answer, name);
  if (port && !answer.starts_with("H:" + std::string(name))) std::abort();
  return 0;
}
