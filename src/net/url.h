#pragma once

#include <string>

#include "base/error.h"

namespace vorlets {

// The last element of the URL's parsed path (percent-escapes decoded, query
// and fragment dropped, trailing slashes ignored; "." for an empty path, "/"
// for a path of slashes). Fails when the URL cannot be parsed.
Result<std::string> UrlFileName(const std::string& url);

// The host label shown by the download bar, cut from the URL text.
std::string HostLabel(const std::string& url);

}  // namespace vorlets
