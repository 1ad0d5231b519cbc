// The URL rules on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/url.h"

// Runs the URL helpers on arbitrary bytes and aborts when a successful file name is empty or a
// nonzero scheme length doesn't land on the colon.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  vorlets::Result<std::string> name = vorlets::UrlFileName(url);
  if (name && name->empty()) std::abort();
  size_t scheme = vorlets::SchemeLength(url);
  // A length equal to url.size() is still a valid index: it reads the string's terminating NUL,
  // which isn't a colon, and aborts.
  if (scheme > url.size() || (scheme > 0 && url[scheme] != ':')) std::abort();
  (void)vorlets::HostLabel(url);
  return 0;
}
