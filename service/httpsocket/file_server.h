// The event loop of the file server: one thread, non-blocking sockets, and
// a request buffer per connection that grows only with what the client
// sends, so memory stays bounded whatever the clients do. Answers are sent
// by send_answer.h (whole files and files on their way into the cache),
// their texts come from response_text.h.
//
// What one client can hold, and for how long:
//   - kMaxPerAddress connections from one IPv4 address; one more is closed
//     as soon as it is accepted;
//   - kMaxConnections connections in all (fewer when the limit on open
//     files can't be raised to twice that). When the server is full, the
//     connection that has waited longest among those not being answered
//     (waiting for a request head, or lingering after their answer) is
//     closed to make room for a new one; only when there is none is the new
//     one closed. A connection whose request has arrived whole is never
//     closed that way while it is answered, so idle and slow-loris
//     connections can't lock a client out;
//   - no request body: a request that carries one (Content-Length above 0,
//     any Transfer-Encoding) is refused with 400 (405 for a method other
//     than GET and HEAD) as soon as its head is in, and its connection
//     ends, so nobody holds a connection by trickling a body in;
//   - HeadDeadline() (deadlines.h) to send a whole request head, counted
//     from the connection's start or the end of the previous answer on it
//     (idle keep-alive time counts), whatever it trickles in or takes of
//     the previous answer meanwhile;
//   - IdleTimeout() without progress while an answer is sent. Progress is a
//     byte of the answer acknowledged by the client (the kernel's count,
//     so a slow reader with a full send buffer keeps its connection as
//     long as it takes bytes); waiting for more of a file on its way is no
//     stall of the client's;
//   - after a refusal (400, 405, 414, 431, 505) or an answer that ends the
//     connection, kLingerTime during which its further bytes are read and
//     dropped, so a client still sending its request can read the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"
#include "common/log_limiter.h"

namespace vorlets {

constexpr int kMaxConnections = 4096;
constexpr int kMaxPerAddress = 8;
constexpr std::chrono::seconds kLingerTime{3};

// A listening TCP socket on 0.0.0.0:`port`.
Result<UniqueFd> ListenTcp(uint16_t port);

// Serves GET and HEAD of "/" + name for the files OpenCachedFile opens in
// `cache_dir` (and those on their way, OpenPartialFile) until `stop_fd`
// becomes readable. Failures of single connections go to `log`; a failure
// of the loop itself is returned.
Result<void> ServeFiles(int listen_fd, int stop_fd,
                        const std::string& cache_dir, LogLimiter& log);

}  // namespace vorlets
