// Standard output is written at once, without buffering: messages and
// progress-bar drawings interleave in exactly the order they are produced.
#pragma once

#include <string_view>

namespace vorlets {

// Writes `text` to standard output in full (retrying short writes and EINTR).
// Returns false when the write failed.
bool Print(std::string_view text);

// Writes `text` and a newline.
bool PrintLine(std::string_view text);

}  // namespace vorlets
