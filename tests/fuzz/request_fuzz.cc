// The file server's reading of a request: the head's delimiting and
// parsing, the requested name, and the name check in front of the file
// system. No name that passes the check may leave the cache directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "common/cache_file.h"
#include "common/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::expected<size_t, vorlets::Refusal> end = vorlets::FindHeadEnd(in);
  if (end && *end > in.size()) std::abort();
  if (!end && end.error().Status != 414 && end.error().Status != 431)
    std::abort();
  std::string_view head = end && *end > 0 ? in.substr(0, *end) : in;
  std::expected<vorlets::RequestHead, vorlets::Refusal> request =
      vorlets::ParseRequestHead(head);
  // A declared body is always one the server refuses.
  if (request && request->BodyLength > 0 && !request->CarriesBody) std::abort();
  std::string_view target = request ? std::string_view(request->Target) : in;
  std::string name = vorlets::RequestedName(target);
  if (vorlets::IsServableName(name) &&
      (name == "." || name == ".." || name.find('/') != std::string::npos ||
       name.find('\0') != std::string::npos || name.starts_with('.'))) {
    std::abort();
  }
  (void)vorlets::PercentDecode(in, /*refuse_nul=*/true);
  return 0;
}
