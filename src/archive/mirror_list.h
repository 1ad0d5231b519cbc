// The mirrors column of the package index: one URL, or several separated by
// white space. A text with at least one ASCII blank is a list, split at runs
// of white space; any other text (tabs or line breaks but no blank
// included) is one URL as it stands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorlets {

bool IsMirrorList(std::string_view mirrors);

// The URLs in their order: the text itself unless it is a list.
std::vector<std::string> MirrorUrls(std::string_view mirrors);

}  // namespace vorlets
