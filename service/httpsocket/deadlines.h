// How long the file server waits for a client: the request deadline and the
// idle timeout. They are defined alone in deadlines.cc, which the build
// compiles a second time with shorter values for a test-only executable
// (httpsocket_short_deadlines) of the end-to-end tests that only need these
// waits to pass; httpsocket itself always has the values below.
#pragma once

#include <chrono>

namespace vorlets {

// To send a whole request head: 10 s.
std::chrono::seconds HeadDeadline();
// Without progress while an answer is sent: 15 s.
std::chrono::seconds IdleTimeout();

}  // namespace vorlets
