#pragma once

#include <optional>
#include <string>

#include "base/paths.h"

namespace vorlets {

// The `sync` command: with the URL argument, or the default index URL.
void RunSync(const Paths& paths, const std::optional<std::string>& url);

}  // namespace vorlets
