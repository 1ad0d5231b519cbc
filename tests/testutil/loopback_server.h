// A tiny HTTP server on 127.0.0.1 for unit tests: each connection gets the
// request head read, then the bytes that the responder returns for the
// request's path, written as they are, and is closed.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlets::testutil {

class LoopbackServer {
 public:
  // `respond` gets the request target ("/a/b") and returns raw bytes.
  explicit LoopbackServer(
      std::function<std::string(const std::string&)> respond);
  ~LoopbackServer();

  int Port() const { return port_; }
  std::string Url(const std::string& path) const;
  // The request heads received so far.
  std::vector<std::string> Requests();

 private:
  void Serve();
  std::function<std::string(const std::string&)> respond_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// "HTTP/1.1 <status>\r\nContent-Length: <n>\r\n<extra>\r\n<body>".
std::string Response(int status, const std::string& body,
                     const std::string& extra_headers = "");

}  // namespace vorlets::testutil
