// Nothing else may be defined here: a test build links its own copy of this
// file in place of the library's (see lan_answer_window.h).
#include "net/lan_answer_window.h"

#ifndef VORLETS_LAN_WINDOW_MS
#define VORLETS_LAN_WINDOW_MS 2000
#endif

namespace vorlets {

std::chrono::milliseconds LanAnswerWindow() {
  return std::chrono::milliseconds(VORLETS_LAN_WINDOW_MS);
}

}  // namespace vorlets
