#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorlets {

// Splits `text` at runs of white space (ASCII blanks, tabs, line breaks and
// the other Unicode space characters); leading and trailing white space
// yield no field.
std::vector<std::string> SplitFields(std::string_view text);

}  // namespace vorlets
