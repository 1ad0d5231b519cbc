// The file server of the sharing service. It answers GET (and HEAD) /<file>
// with 200, the length and the bytes of a regular file directly in the
// package cache, sent with sendfile straight from the page cache, so memory
// use does not grow with the file size. Anything it can't serve gets 404,
// other methods 405, malformed requests the server library's 4xx/5xx (a
// request line that is a single word is closed without an answer).
//
// One thread per connection: each sends with sendfile in large chunks and
// blocks in the kernel, which over a fast link keeps up with servers built on
// event loops. At most kMaxConnections connections are taken at once (the
// rest wait in the listen queue), and a connection with no progress for
// kIdleTimeoutSeconds is closed, so slow or stuck clients can't hold the
// server.
//
// SIGTERM or SIGINT stops the server, removes the PID file and ends the
// process with status 0.
#include <microhttpd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/build_config.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "common/cache_file.h"
#include "common/pid_file.h"
#include "common/stop_signals.h"

namespace vorlets {
namespace {

constexpr unsigned kMaxConnections = 256;
constexpr unsigned kIdleTimeoutSeconds = 15;

MHD_Result QueueStatus(MHD_Connection* c, unsigned status, const char* body) {
  MHD_Response* r = MHD_create_response_from_buffer(
      std::strlen(body), const_cast<char*>(body), MHD_RESPMEM_PERSISTENT);
  if (r == nullptr) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
    MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  MHD_Result ok = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return ok;
}

MHD_Result HandleRequest(void*, MHD_Connection* c, const char* url,
                         const char* method, const char*, const char*,
                         size_t* upload_size, void** state) {
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
      std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
    return QueueStatus(c, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed\n");
  }
  // The first call only announces the request; answering on the next one,
  // once the whole request has been read, keeps the connection reusable.
  static int seen;
  if (*state == nullptr) {
    *state = &seen;
    return MHD_YES;
  }
  // A body sent with a GET is read and dropped.
  if (*upload_size != 0) {
    *upload_size = 0;
    return MHD_YES;
  }
  if (url[0] != '/') return QueueStatus(c, MHD_HTTP_NOT_FOUND, "not found\n");
  Result<CachedFile> file = OpenCachedFile(FixedPaths().CacheDir, url + 1);
  if (!file) return QueueStatus(c, MHD_HTTP_NOT_FOUND, "not found\n");
  MHD_Response* r = MHD_create_response_from_fd64(
      static_cast<uint64_t>(file->Size), file->Fd.Get());
  if (r == nullptr) return MHD_NO;
  // The response owns the descriptor from here on and closes it.
  (void)file->Fd.Release();
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE,
                          "application/octet-stream");
  MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  return ok;
}

// The request path is decoded once, here. A path that can't be decoded (a
// malformed escape, an escaped NUL) becomes ".", which names nothing that
// is served.
size_t DecodePath(void*, MHD_Connection*, char* s) {
  std::optional<std::string> decoded = PercentDecode(s, /*refuse_nul=*/true);
  if (!decoded) {
    std::strcpy(s, ".");
    return 1;
  }
  // Decoding never lengthens the text.
  std::memcpy(s, decoded->data(), decoded->size());
  s[decoded->size()] = '\0';
  return decoded->size();
}

void LogServerError(void*, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  LogLine(std::string("httpsocket: ") + buf);
}

int Serve() {
  sigset_t stop = BlockStopSignals();
  MHD_Daemon* d = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD |
          MHD_USE_POLL | MHD_USE_ERROR_LOG,
      static_cast<uint16_t>(kHttpServePort), nullptr, nullptr, &HandleRequest,
      nullptr, MHD_OPTION_EXTERNAL_LOGGER, &LogServerError, nullptr,
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
      MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,
      MHD_OPTION_UNESCAPE_CALLBACK, &DecodePath, nullptr, MHD_OPTION_END);
  if (d == nullptr) {
    Fatal("httpsocket: can't listen on TCP port " +
          std::to_string(kHttpServePort));
  }
  if (Result<void> w = WritePidFile(FixedPaths().HttpPidPath()); !w)
    Fatal(Join("httpsocket: ", w.error()));
  int sig = 0;
  while (sigwait(&stop, &sig) != 0) {
  }
  MHD_stop_daemon(d);
  RemoveOwnPidFile(FixedPaths().HttpPidPath());
  return 0;
}

}  // namespace
}  // namespace vorlets

int main() { return vorlets::Serve(); }
