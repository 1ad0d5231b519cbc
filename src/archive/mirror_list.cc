/*
 * Splits a mirrors text into URLs, where the presence of a blank decides whether to split.
 */
#include "archive/mirror_list.h"

#include "base/text.h"

namespace vorlets {

bool IsMirrorList(std::string_view mirrors) {
  return mirrors.find(' ') != std::string_view::npos;
}

std::vector<std::string> MirrorUrls(std::string_view mirrors) {
  if (!IsMirrorList(mirrors)) return {std::string(mirrors)};
  return SplitFields(mirrors);
}

}  // namespace vorlets
