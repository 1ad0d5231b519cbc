/*
 * Checks a name purely as text, without consulting the file system, and fails at the first rule
 * broken.
 */
#include "archive/package_name.h"

#include <climits>
#include <string_view>

#include "base/paths.h"
#include "base/quote.h"

namespace vorlets {

Result<void> ValidatePackageName(const std::string& name) {
  // The explicit length 2 keeps the NUL in the searched set, which would otherwise hold only the
  // slash.
  if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return Fail("invalid package name " + Quote(name));
  }
  if (name == kStateDirName) {
    return Fail("reserved package name " + Quote(name) +
                ": it names the state directory");
  }
  return {};
}

}  // namespace vorlets
