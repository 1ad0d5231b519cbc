/*
 * Sets up stop signals for synchronous reading; BlockStopSignals must run before other threads
 * start, as a signalfd doesn't catch unblocked signals.
 */
#include "common/stop_signals.h"

#include <pthread.h>
#include <sys/signalfd.h>

namespace vorlets {

sigset_t BlockStopSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

int StopSignalFd(const sigset_t& set) {
  return ::signalfd(-1, &set, SFD_CLOEXEC);
}

}  // namespace vorlets
