// Where a run that a failure ends actually ends.
#pragma once

#include "base/error.h"

namespace vorlets {

// Ends the run as `failure` says (base/error.h):
// - kExit: its message as one log line, then exit status 1 at once;
// - kPanic: its message as one log line, then the panic report on standard
//   error ("panic: " + message, a blank line, "call stack:" and the stack
//   where the failure was made), then exit status 2. The operations that
//   held databases and files open have closed them on the way up.
// A failure that doesn't end the run (kGoOn) is the caller's: EndRun
// returns at once and writes nothing.
void EndRun(const Error& failure);

}  // namespace vorlets
