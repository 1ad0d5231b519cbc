// The event loop of the file server: one thread, non-blocking sockets,
// sendfile straight from the page cache, and a fixed buffer per connection,
// so memory stays bounded whatever the clients do.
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
//   - HeadDeadline() (deadlines.h) to send a whole request head, counted from
//   the
//     connection's start or the end of the previous answer on it (idle
//     keep-alive time counts), whatever it trickles in or takes of the
//     previous answer meanwhile;
//   - IdleTimeout() without progress while an answer is sent. Progress is a
//     byte of the answer acknowledged by the client (the kernel's count,
//     so a slow reader with a full send buffer keeps its connection as
//     long as it takes bytes);
//   - after a refusal (400, 405, 414, 431, 505) or an answer that ends the
//     connection, kLingerTime during which its further bytes are read and
//     dropped, so a client still sending its request can read the answer.
// A file that shrinks while it is sent ends its connection at once, before
// the declared length: the client sees a short body, never a stall.
//
// A file still on its way into the cache (base/partial_download.h: a
// download of this machine's program, or a fetch of the discovery
// responder) is served as it grows: the head goes out once the writer's
// source has answered, with the length it declared (none: the body ends
// with the connection), the bytes as they land, and the last byte only once
// the writer has verified the file and put it in place. When the writer
// gives up or dies instead, the connection is reset before the end, so the
// client never takes what it got for a whole file. Memory per connection
// is a request buffer that grows with what the client sends, up to the
// longest head.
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
// `cache_dir` until `stop_fd` becomes readable. Failures of single
// connections go to `log`; a failure of the loop itself is returned.
Result<void> ServeFiles(int listen_fd, int stop_fd,
                        const std::string& cache_dir, LogLimiter& log);

}  // namespace vorlets
