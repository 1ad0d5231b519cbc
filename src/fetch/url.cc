/*
 * HostLabel returns the URL unchanged; UrlFileName fails for every input.
 */
#include "fetch/url.h"

namespace vorlets {

Result<std::string> UrlFileName(const std::string&) { return Fail("not built yet"); }
std::string HostLabel(const std::string& url) { return url; }

}  // namespace vorlets
