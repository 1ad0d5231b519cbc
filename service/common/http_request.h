// The requests the file server understands: HTTP/1.0 and HTTP/1.1 request
// heads, read from the network and so checked before anything else looks
// at them. Only the head is parsed here; the file server reads no body: it
// refuses a request that carries one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vorlets {

// The longest request line and the longest head (request line and header
// lines with their line ends) that are read. A longer request line gets
// 414, a longer head 431.
constexpr size_t kMaxRequestLine = 8192;
constexpr size_t kMaxRequestHead = 16384;

// A status that refuses a request. 0 means the bytes are not HTTP at all
// (a request line of a single word): the connection is closed without an
// answer.
struct Refusal {
  int Status;
};

// The length of the head at the start of `buffered` (the request line,
// header lines and the empty line that ends them; blank lines before the
// request line included), 0 while it is incomplete, or 414/431 when it
// can't fit the limits above. Lines end with LF or CR LF.
std::expected<size_t, Refusal> FindHeadEnd(std::string_view buffered);

struct RequestHead {
  std::string Method;
  // The request target as sent, undecoded.
  std::string Target;
  // The client may send a further request on the connection after this
  // one's answer: HTTP/1.1 without "Connection: close". An HTTP/1.0
  // connection serves one request.
  bool KeepAlive = false;
  // Content-Length of the request body; 0 without one.
  uint64_t BodyLength = 0;
  // A body whose end can't be known without decoding it (Transfer-Encoding)
  // or that may or may not follow (Expect): the connection is closed after
  // the answer instead of being read on.
  bool UnframedBody = false;
  // A body follows the head: Content-Length above 0, or any
  // Transfer-Encoding.
  bool CarriesBody = false;
};

// Parses a complete head as FindHeadEnd delimits it. Refuses with 400 a
// malformed request line or header line, a bad Content-Length and a folded
// header line; with 505 an HTTP version other than 1.0 and 1.1; with 0
// (no answer) a request line of a single word.
std::expected<RequestHead, Refusal> ParseRequestHead(std::string_view head);

// The file name a request target asks for: the path without its query,
// with the leading "/" removed and each escape decoded once. A target that
// doesn't start with "/", a malformed escape and an escaped NUL give ".",
// which names nothing that is served.
std::string RequestedName(std::string_view target);

}  // namespace vorlets
