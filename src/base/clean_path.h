#pragma once

#include <string>
#include <string_view>

namespace vorlets {

// The shortest lexically equivalent path: repeated "/" collapse into one,
// "." elements go, each ".." removes the element before it (when that is not
// itself ".."), ".." elements at the start of a rooted path go, a trailing
// "/" goes (except for "/" itself), and an empty result is ".". No file
// system access; symbolic links are not considered.
std::string CleanPath(std::string_view path);

}  // namespace vorlets
