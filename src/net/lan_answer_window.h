// How long a LAN question waits for answers after its last send.
#pragma once

#include <chrono>

namespace vorlets {

// Two seconds. It is defined alone in lan_answer_window.cc so that the test
// build of the program for the end-to-end tests that ask the LAN only on
// the way (no peer answers them, the wait is all they get) can link a copy
// compiled with a shorter window (the build option
// VORLETS_TEST_LAN_WINDOW_MS), which then stands in for the library's;
// nothing the program reads at run time changes it.
std::chrono::milliseconds LanAnswerWindow();

}  // namespace vorlets
