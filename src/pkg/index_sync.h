#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace vorlets {

// Downloads the package index from `url` and puts it in place of index.db.
// Prints nothing.
Result<void> Sync(const std::string& url);

// The `sync` command: with the URL argument, or the default index URL.
void RunSync(const std::optional<std::string>& url);

}  // namespace vorlets
