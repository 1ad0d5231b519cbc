// The texts of the file server's answers: status lines, the bodies of its
// refusals, dates and response heads. Each is a function of its arguments
// alone (the date is passed in), so a test compares them byte for byte.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vorlets {

// The reason phrase of `status` ("OK", "Not Found", ...); "Error" for a
// status the server never sends.
std::string_view StatusText(int status);

// The plain-text body that goes with an answer other than 200
// ("not found\n", ...).
std::string_view StatusBody(int status);

// `when` in the form of the Date header: "Fri, 01 Jan 2027 02:40:31 GMT".
std::string HttpDate(std::time_t when);

// A response head: the status line, "Connection: close" unless the
// connection is kept alive, "Allow: GET, HEAD" when `allow`, the length,
// the type and the date, then the empty line. A `length` of -1 declares
// none: the body then ends with the connection, which is never kept alive.
std::string ResponseHead(int status, bool keep_alive, int64_t length,
                         std::string_view type, bool allow, std::time_t when);

// The head of a 200 answer with a file's bytes.
std::string FileHead(bool keep_alive, int64_t length, std::time_t when);

// A whole plain-text answer for `status` (404, 405 with its Allow line, a
// refusal): its head and, unless `head_only`, its body.
std::string TextAnswer(int status, bool keep_alive, bool head_only,
                       std::time_t when);

}  // namespace vorlets
