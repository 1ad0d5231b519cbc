/*
 * Builds the abort failure with up to 128 return addresses, taken here while the frames of the
 * callers still exist.
 */
#include "base/error.h"

#include <execinfo.h>

namespace vorlets {

std::unexpected<Error> FailPanic(std::string msg) {
  std::vector<void*> stack(128);
  int n = backtrace(stack.data(), static_cast<int>(stack.size()));
  stack.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return std::unexpected(
      Error{std::move(msg), Ending::kPanic, std::move(stack)});
}

}  // namespace vorlets
