#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/paths.h"

namespace vorlets {

// The `sync` command: with the URL argument, or the default index URL. Its
// failures are printed; what is returned ends the run (a lock that can't be
// taken).
Result<void> RunSync(const Paths& paths, const std::optional<std::string>& url);

}  // namespace vorlets
