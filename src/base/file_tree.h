#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace vorlets {

// The paths of every file, directory and symbolic link below `dir` (not
// `dir` itself), each as `dir` + "/" + its path inside, sorted byte by byte.
// Symbolic links are listed, never followed. Fails with
// "open PATH: <system text>" for `dir` or a directory below it that can't be
// read.
Result<std::vector<std::string>> ListTree(const std::string& dir);

}  // namespace vorlets
