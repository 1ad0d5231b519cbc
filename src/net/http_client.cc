/*
 * Performs one blocking HTTP GET with libcurl and streams the answer to the caller's handler. The
 * libcurl callbacks share one Transfer: onHeaderLine picks out the final header block and
 * announces it through OnResponse, onBodyChunk passes the bytes to OnBody, and onProgress limits
 * the TLS handshake. A callback that stops the transfer notes the cause in Transfer first, and
 * HttpGet turns that into the result. Failures before a response carry kNoResponse, so callers can
 * tell them from a body that broke off.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>

#include "base/quote.h"
#include "base/text.h"
#include "net/url.h"

namespace vorlets {
namespace {

constexpr long kMaxRedirects = 10;
constexpr auto kTlsHandshakeTimeout = std::chrono::seconds(10);
// Together these two end a transfer that stays below 1024 bytes per second for 60 seconds. No
// limit is set on the total time, so a large but steady download can finish.
constexpr long kLowSpeedBytesPerSecond = 1024;
constexpr long kLowSpeedSeconds = 60;
constexpr long kReceiveBufferBytes = 512L * 1024;

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

// The local static makes the global setup run once, even when several threads get here together;
// its cleanup runs at program exit.
void initCurlOnce() { static CurlGlobal global; }

struct EasyCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

// The URL's scheme in lower case, empty when the text has none.
std::string schemeOf(const std::string& url) {
  return AsciiLower(std::string_view(url).substr(0, SchemeLength(url)));
}

// Only text is folded to lower case, so prefix must be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[i]) != prefix[i]) return false;
  }
  return true;
}

std::string_view trimHeaderValue(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
    v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' ||
                        v.back() == ' ' || v.back() == '\t')) {
    v.remove_suffix(1);
  }
  return v;
}

struct Transfer {
  CURL* Curl = nullptr;
  const HttpHandler* Handler = nullptr;
  // Header block being received.
  bool BlockHasLocation = false;
  bool BlockDecoded = false;
  bool ResponseSeen = false;  // OnResponse has been called
  bool Stopped = false;       // OnResponse declined the body
  std::optional<Error> BodyError;
  // TLS handshake watch.
  std::optional<std::chrono::steady_clock::time_point> HandshakeSince;
  bool HandshakeTimedOut = false;

  HttpResponseHead Head(bool decoded) const {
    HttpResponseHead head;
    curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &head.Status);
    curl_off_t length = -1;
    curl_easy_getinfo(Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // Content-Length counts the encoded bytes, so for a decoded body it would not match what
    // OnBody receives; -1 stands for unknown.
    head.ContentLength = decoded || length < 0 ? -1 : length;
    return head;
  }

  // False when the caller declined the body.
  bool DeliverResponse(bool decoded) {
    ResponseSeen = true;
    if (!Handler->OnResponse(Head(decoded))) {
      Stopped = true;
      return false;
    }
    return true;
  }
};

// libcurl calls this once for each header line, and a blank line closes a block. One transfer can
// bring several blocks: for a 301 with a location followed by a 200, only the second reaches
// OnResponse.
size_t onHeaderLine(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t bytes = size * n;
  std::string_view line(data, bytes);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->Curl, CURLINFO_RESPONSE_CODE, &status);
    bool interim = status >= 100 && status < 200;
    bool followed = status >= 300 && status < 400 && t->BlockHasLocation;
    bool decoded = t->BlockDecoded;
    // Cleared for each block, so that a redirect's headers don't count for the response after it.
    t->BlockHasLocation = false;
    t->BlockDecoded = false;
    if (interim || followed || t->ResponseSeen) return bytes;
    // Returning fewer bytes than were given makes libcurl abort the transfer.
    return t->DeliverResponse(decoded) ? bytes : 0;
  }
  if (startsWithNoCase(line, "location:")) {
    // An empty location gives libcurl nothing to follow, so such a 3xx counts as a final response.
    t->BlockHasLocation = !trimHeaderValue(line.substr(9)).empty();
  } else if (startsWithNoCase(line, "content-encoding:")) {
    std::string_view v = trimHeaderValue(line.substr(17));
    t->BlockDecoded = !v.empty() && v != "identity";
  }
  return bytes;
}

size_t onBodyChunk(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t bytes = size * n;
  // A body whose header block was not announced still gets its OnResponse call before the first
  // byte.
  if (!t->ResponseSeen && !t->DeliverResponse(false)) return 0;
  if (t->Stopped) return 0;
  // libcurl may call with no data for an empty body; here 0 equals the count given and is no
  // error.
  if (bytes == 0) return 0;
  Result<void> r = t->Handler->OnBody(std::string_view(data, bytes));
  if (!r) {
    // The callback can only return a count, so the error is kept for HttpGet to pick up.
    t->BodyError = r.error();
    return 0;
  }
  return bytes;
}

// Watches the TLS handshake of each connection: from the moment the TCP
// connection stands until the handshake is done, at most 10 s.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->ResponseSeen) return 0;
  char* effective = nullptr;
  // The effective URL changes with redirects, so a plain http request that is sent on to https is
  // watched too.
  curl_easy_getinfo(t->Curl, CURLINFO_EFFECTIVE_URL, &effective);
  // The local port is known once the TCP connection stands; the
  // handshake's time stays 0 until it is done.
  long local_port = 0;
  curl_off_t handshaken = 0;
  curl_easy_getinfo(t->Curl, CURLINFO_LOCAL_PORT, &local_port);
  curl_easy_getinfo(t->Curl, CURLINFO_APPCONNECT_TIME_T, &handshaken);
  bool https = effective != nullptr && startsWithNoCase(effective, "https:");
  if (!https || local_port == 0 || handshaken != 0) {
    // Clearing the start time lets a later connection's handshake be timed afresh.
    t->HandshakeSince.reset();
    return 0;
  }
  auto now = std::chrono::steady_clock::now();
  if (!t->HandshakeSince) t->HandshakeSince = now;
  // A handshake first seen at 5 s is given up at the first call after 15 s. libcurl calls this
  // about once a second while idle, so the end may come slightly late.
  if (now - *t->HandshakeSince > kTlsHandshakeTimeout) {
    t->HandshakeTimedOut = true;
    return 1;
  }
  return 0;
}

std::unexpected<Error> noResponse(const std::string& url,
                                  const std::string& reason) {
  return std::unexpected(Error{.Message = "Get " + Quote(url) + ": " + reason,
                               .Kind = ErrorKind::kNoResponse});
}

}  // namespace

Result<void> HttpGet(const std::string& url, const HttpHandler& handler,
                     const HttpOptions& options) {
  std::string scheme = schemeOf(url);
  // A text without a scheme is refused here too, where libcurl would guess one.
  if (scheme != "http" && scheme != "https") {
    return noResponse(url, "unsupported protocol scheme " + Quote(scheme));
  }
  initCurlOnce();
  Easy easy(curl_easy_init());
  if (!easy) return noResponse(url, "cannot create an HTTP client");
  CURL* c = easy.get();

  Transfer t;
  t.Curl = c;
  t.Handler = &handler;
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps a redirect from leading to another scheme, such as ftp or file.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.ConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl asks for gzip and also decodes it, so OnBody receives plain bytes.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  // Without this a proxy's answer to CONNECT would reach onHeaderLine and be taken for the final
  // response.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeaderLine);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBodyChunk);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // Progress calls are off by default, and the handshake watch depends on them.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = curl_easy_perform(c);
  // Declining the body makes libcurl report a failure, but for the caller it is a normal end, so
  // this is tested before rc.
  if (t.Stopped) return {};
  // The handler's message replaces libcurl's general write error.
  if (t.BodyError) return Fail(t.BodyError->Message);
  if (rc == CURLE_OK) {
    // A response without body bytes that the header watch didn't take as
    // final (a 3xx with a location that wasn't followed).
    if (!t.ResponseSeen) t.DeliverResponse(false);
    return {};
  }
  // For the handshake timeout libcurl knows only that a callback aborted. Its error buffer may
  // also stay empty, and then the code's standard text is used.
  std::string reason = t.HandshakeTimedOut ? "TLS handshake timeout"
                       : errbuf[0] != '\0'
                           ? std::string(errbuf)
                           : std::string(curl_easy_strerror(rc));
  if (t.ResponseSeen) return Fail(reason);
  return noResponse(url, reason);
}

}  // namespace vorlets
