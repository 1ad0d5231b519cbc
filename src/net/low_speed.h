// The low-speed rule of every HTTP transfer: one whose speed stays under
// kLowSpeedBytesPerSecond for LowSpeedSeconds() seconds on end fails (one
// that stalls included), so that a source trickling bytes can't hold a run.
#pragma once

namespace vorlets {

inline constexpr long kLowSpeedBytesPerSecond = 1024;

// The window of the rule: 60 seconds. It is defined alone in
// low_speed_window.cc so that the test builds of the program and of the
// download driver can link a copy compiled with a shorter window (the build
// option VORLETS_TEST_LOW_SPEED_SECONDS), which then stands in for the
// library's; nothing the program reads at run time changes it.
long LowSpeedSeconds();

}  // namespace vorlets
