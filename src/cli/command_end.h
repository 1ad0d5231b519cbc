// How a command that ran to its end (no fatal exit, no abort) ends the run.
#pragma once

#include "base/error.h"

namespace vorlets {

enum class CommandEnd {
  // The command did what was asked, or nothing needed doing: status 0.
  kDone,
  // A refusal or a failure, already reported by the command's own
  // messages: status 1, as a fatal exit's.
  kFailed,
};

// What a command entry returns: how it ended, or a failure that ends the
// run (EndRun).
using CommandResult = Result<CommandEnd>;

inline int ExitStatusOf(CommandEnd end) {
  return end == CommandEnd::kDone ? 0 : 1;
}

}  // namespace vorlets
