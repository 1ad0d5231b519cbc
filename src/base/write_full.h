#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vorlets {

// Writes all of `bytes` to `fd`, retrying short writes and EINTR. A failure
// reads "write PATH: <system text>", with `path` the file behind `fd`.
Result<void> WriteFull(int fd, std::string_view bytes, const std::string& path);

}  // namespace vorlets
