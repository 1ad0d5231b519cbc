/*
 * Refuses package names that can't serve as a single path component.
 */
#include "archive/package_name.h"

#include <string_view>

#include "base/quote.h"

namespace vorlets {

Result<void> ValidatePackageName(const std::string& name) {
  // The explicit length 2 keeps the NUL in the searched set.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return Fail("invalid package name " + Quote(name));
  }
  return {};
}

}  // namespace vorlets
