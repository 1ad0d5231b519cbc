#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/paths.h"
#include "cli/command_end.h"

namespace vorlets {

// The `sync` command: with the URL argument, or the default index URL. Its
// failures are printed and end it as failed; a failure returned ends the
// run (a lock that can't be taken).
CommandResult RunSync(const Paths& paths,
                      const std::optional<std::string>& url);

}  // namespace vorlets
