// Nothing else may be defined here: a test build links its own copy of this
// file in place of the library's (see deadlines.h).
#include "httpsocket/deadlines.h"

#ifndef VORLETS_HEAD_DEADLINE_SECONDS
#define VORLETS_HEAD_DEADLINE_SECONDS 10
#endif
#ifndef VORLETS_IDLE_TIMEOUT_SECONDS
#define VORLETS_IDLE_TIMEOUT_SECONDS 15
#endif

namespace vorlets {

std::chrono::seconds HeadDeadline() {
  return std::chrono::seconds{VORLETS_HEAD_DEADLINE_SECONDS};
}

std::chrono::seconds IdleTimeout() {
  return std::chrono::seconds{VORLETS_IDLE_TIMEOUT_SECONDS};
}

}  // namespace vorlets
