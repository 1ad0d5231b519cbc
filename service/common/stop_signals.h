// SIGTERM (and SIGINT, for a service started from a terminal) end a service
// process in an orderly way: they are blocked in every thread and taken
// synchronously, so the process can remove its PID file before it exits.
#pragma once

#include <signal.h>

namespace vorlets {

// Blocks SIGTERM and SIGINT in the calling thread (threads started later
// inherit the mask) and ignores SIGPIPE. Returns the blocked set.
sigset_t BlockStopSignals();

// A signalfd that becomes readable when one of `set` arrives; -1 on failure.
int StopSignalFd(const sigset_t& set);

}  // namespace vorlets
