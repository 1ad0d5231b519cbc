// One HTTP or HTTPS GET through libcurl, its body streamed to the caller.
//
// Client settings: redirects followed (at most 10, http and https only),
// proxies from the usual environment variables, connect time-out 30 s
// unless the caller asks for another, TLS handshake time-out 10 s,
// certificates checked against the system's roots, gzip content coding
// accepted and decoded (such a response declares no length), no overall
// time-out; a transfer whose speed stays under 1 KiB/s for 60 s fails (one
// that stalls included), so that a source trickling bytes can't hold a run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vorlets {

// The final response, after redirects.
struct HttpResponseHead {
  long Status = 0;
  // The declared length of the body as received; -1 when the response
  // declares none or its content coding is decoded by the client.
  int64_t ContentLength = -1;
};

struct HttpHandler {
  // Called once, when the final response's header has arrived and before
  // any body byte. Returning false ends the request without reading the
  // body; HttpGet then succeeds.
  std::function<bool(const HttpResponseHead&)> OnResponse;
  // Called for each chunk of the (decoded) body, in order. A failure ends
  // the transfer and is HttpGet's failure.
  std::function<Result<void>(std::string_view chunk)> OnBody;
};

struct HttpOptions {
  long ConnectTimeoutSeconds = 30;
};

// A request that got no response at all (refused, unresolved, TLS failure,
// redirect failure, unsupported scheme) fails with kind
// ErrorKind::kNoResponse and the text `Get "URL": reason`; a failure after
// OnResponse (the body broke off, stalled, or OnBody failed) is of kind
// kOther.
Result<void> HttpGet(const std::string& url, const HttpHandler& handler,
                     const HttpOptions& options = {});

}  // namespace vorlets
