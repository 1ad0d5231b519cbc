// The event loop of the file server: one thread, non-blocking sockets,
// sendfile straight from the page cache, and a fixed buffer per connection,
// so memory stays bounded whatever the clients do.
//
// What one client can hold, and for how long:
//   - kMaxConnections connections in all and kMaxPerAddress from one IPv4
//     address; a connection over either limit is closed as soon as it is
//     accepted;
//   - kHeadDeadline to send a whole request head, counted from the
//     connection's start or the end of the previous answer on it (idle
//     keep-alive time counts), whatever it trickles in meanwhile;
//   - kIdleTimeout without progress while a body is read or an answer sent.
//     Progress is a byte received, or a byte of the answer acknowledged by
//     the client (the kernel's count, so a slow reader with a full send
//     buffer keeps its connection as long as it takes bytes);
//   - after a refusal (400, 414, 431, 505) or an answer that ends the
//     connection, kLingerTime during which its further bytes are read and
//     dropped, so a client still sending its request can read the answer.
// A file that shrinks while it is sent ends its connection at once, before
// the declared length: the client sees a short body, never a stall.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"
#include "common/log_limiter.h"

namespace vorlets {

constexpr int kMaxConnections = 256;
constexpr int kMaxPerAddress = 8;
constexpr std::chrono::seconds kHeadDeadline{10};
constexpr std::chrono::seconds kIdleTimeout{15};
constexpr std::chrono::seconds kLingerTime{3};

// A listening TCP socket on 0.0.0.0:`port`.
Result<UniqueFd> ListenTcp(uint16_t port);

// Serves GET and HEAD of "/" + name for the files OpenCachedFile opens in
// `cache_dir` until `stop_fd` becomes readable. Failures of single
// connections go to `log`; a failure of the loop itself is returned.
Result<void> ServeFiles(int listen_fd, int stop_fd,
                        const std::string& cache_dir, LogLimiter& log);

}  // namespace vorlets
