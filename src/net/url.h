#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vorlets {

// The last element of the URL's parsed path (percent-escapes decoded, query
// and fragment dropped, trailing slashes ignored; "." for an empty path, "/"
// for a path of slashes). Fails when the URL cannot be parsed.
Result<std::string> UrlFileName(const std::string& url);

// Length of the scheme before the text's first ':' (letters, then letters,
// digits, '+', '-', '.'), 0 when the text does not start with one.
size_t SchemeLength(std::string_view text);

// The host label shown by the download bar, cut from the URL text.
std::string HostLabel(const std::string& url);

}  // namespace vorlets
