// Opening paths below a directory without ever following a symbolic link.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vorlets {

// Opens `rel` (a clean relative path, "." for the directory itself) below
// the directory `root` without following a symbolic link anywhere on the
// way, its last element included, and without leaving `root`. `mode` is
// used only with O_CREAT. The descriptor, or -1 and errno: ELOOP for a link
// on the way, EXDEV for a way out of `root`.
int OpenBeneath(int root, const std::string& rel, uint64_t flags,
                mode_t mode = 0);

// The first element of `rel` below `root`, as a path relative to `root`,
// that is a symbolic link; empty when there is none.
std::string LinkOnTheWay(int root, const std::string& rel);

}  // namespace vorlets
