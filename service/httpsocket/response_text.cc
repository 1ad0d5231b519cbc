/*
 * Builds answers body first: TextAnswer picks its text before the head because ResponseHead needs
 * the size for Content-Length. FileHead goes through ResponseHead too, but leaves the bytes to the
 * sender. StatusText and HttpDate fill in the phrase and the date.
 */
#include "httpsocket/response_text.h"

namespace vorlets {

std::string_view StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

// A status needs its case in both switches: one added to StatusText alone goes out with the body
// "error".
std::string_view StatusBody(int status) {
  switch (status) {
    case 400:
      return "bad request\n";
    case 404:
      return "not found\n";
    case 405:
      return "method not allowed\n";
    case 414:
      return "request line too long\n";
    case 431:
      return "request header fields too large\n";
    case 505:
      return "HTTP version not supported\n";
    default:
      return "error\n";
  }
}

std::string HttpDate(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  char buf[64];
  // %a and %b follow the process locale, so the names stay English only while no setlocale call
  // changes LC_TIME.
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string ResponseHead(int status, bool keep_alive, int64_t length,
                         std::string_view type, bool allow, std::time_t when) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " ";
  h += StatusText(status);
  h += "\r\n";
  // Only the header is forced here: a caller passing -1 must clear its own keep-alive flag too, as
  // settleHead does.
  if (!keep_alive || length < 0) h += "Connection: close\r\n";
  if (allow) h += "Allow: GET, HEAD\r\n";
  if (length >= 0) h += "Content-Length: " + std::to_string(length) + "\r\n";
  h += "Content-Type: ";
  h += type;
  h += "\r\nDate: " + HttpDate(when) + "\r\n\r\n";
  return h;
}

std::string FileHead(bool keep_alive, int64_t length, std::time_t when) {
  return ResponseHead(200, keep_alive, length, "application/octet-stream",
                      /*allow=*/false, when);
}

std::string TextAnswer(int status, bool keep_alive, bool head_only,
                       std::time_t when) {
  std::string_view body = StatusBody(status);
  std::string out =
      ResponseHead(status, keep_alive, static_cast<int64_t>(body.size()),
                   "text/plain", /*allow=*/status == 405, when);
  // The length still counts a body left out for HEAD: a 404 then says Content-Length: 10 and ends
  // with the head.
  if (!head_only) out += body;
  return out;
}

}  // namespace vorlets
