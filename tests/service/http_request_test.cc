// How the file server reads request heads from the network.
#include "common/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlets {
namespace {

// The length covers the closing blank line, so bytes of a following request stay out of it: "GET /
// HTTP/1.1" is 14 bytes, and two CRLFs make 18. Bare LF line ends are accepted, and blank lines
// before the request count too (4 + 18 = 22).
TEST(FindHeadEndTest, DelimitsTheHeadOrRefusesOversizedOnes) {
  // The filler alone is as long as the limit, so the "GET /" before it takes the line over. The
  // refusal must come even while no line end has arrived, or a sender could make the buffer grow
  // without end.
  const std::string long_line(kMaxRequestLine, 'a');
  const std::string many_headers(kMaxRequestHead, 'h');
  struct Case {
    std::string buffered;
    int want;  // head length, 0 incomplete, or -status
  } cases[] = {
      {"", 0},
      {"GET / HTTP/1.1\r\n", 0},
      {"GET / HTTP/1.1\r\n\r\n", 18},
      {"GET / HTTP/1.1\r\n\r\nGET /next", 18},
      {"GET / HTTP/1.1\nHost: x\n\n", 24},
      {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", 22},
      {"GET /" + long_line, -414},
      {"GET /" + long_line + " HTTP/1.1\r\n\r\n", -414},
      {"GET / HTTP/1.1\r\nX: " + many_headers, -431},
      {"GET / HTTP/1.1\r\nX: " + many_headers + "\r\n\r\n", -431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffered.substr(0, 40));
    std::expected<size_t, Refusal> got = FindHeadEnd(c.buffered);
    // Folds both outcomes into one number: a length or 0 stays as it is, and a refusal becomes its
    // negated status, such as -414.
    int as_int = got ? static_cast<int>(*got) : -got.error().Status;
    EXPECT_EQ(as_int, c.want);
  }
}

// A request line without any space gives status 0, while one with a single space, such as "GET
// /x", gives 400. An unsupported HTTP version gives 505, but another protocol name is simply
// malformed. Repeated lengths that differ, folded lines and empty header names are refused too.
TEST(ParseRequestHeadTest, RefusesMalformedHeads) {
  struct Case {
    const char* head;
    int status;
  } cases[] = {
      {"GARBAGE\r\n\r\n", 0},
      {"GET\r\n\r\n", 0},
      {"GET /x\r\n\r\n", 400},
      {"GET  HTTP/1.0\r\n\r\n", 400},
      {"GET /a b HTTP/1.1\r\n\r\n", 400},
      {"G(T /x HTTP/1.1\r\n\r\n", 400},
      {"GET /x HTTP/9.9\r\n\r\n", 505},
      {"GET /x HTTP/2.0\r\n\r\n", 505},
      {"GET /x FTP/1.0\r\n\r\n", 400},
      {"GET /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"GET /x HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
      {"GET /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       400},
      {"GET /x HTTP/1.1\r\nBad header line\r\n\r\n", 400},
      {"GET /x HTTP/1.1\r\nX: a\r\n folded\r\n\r\n", 400},
      {"GET /x HTTP/1.1\r\n: empty name\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    std::expected<RequestHead, Refusal> got = ParseRequestHead(c.head);
    // Reading error() is allowed only when there is no value, so the case must stop here if the
    // head was accepted.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Status, c.status);
  }
}

TEST(ParseRequestHeadTest, ReadsMethodTargetBodyAndConnection) {
  struct Case {
    const char* head;
    const char* method;
    const char* target;
    bool keep_alive;
    uint64_t body;
    bool unframed;
  } cases[] = {
      {"GET /a%41?q HTTP/1.1\r\nHost: x\r\n\r\n", "GET", "/a%41?q", true, 0,
       false},
      {"HEAD /a HTTP/1.1\r\nConnection: Close\r\n\r\n", "HEAD", "/a", false, 0,
       false},
      {"GET /a HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n", "GET", "/a",
       false, 0, false},
      {"GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "GET", "/a", false,
       0, false},
      {"POST /a HTTP/1.1\r\ncontent-length:  12 \r\n\r\n", "POST", "/a", true,
       12, false},
      {"GET /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "GET", "/a",
       false, 0, true},
      {"PUT /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
       "PUT", "/a", false, 5, true},
      {"\r\nGET /a HTTP/1.1\n\n", "GET", "/a", true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    std::expected<RequestHead, Refusal> got = ParseRequestHead(c.head);
    ASSERT_TRUE(got.has_value()) << got.error().Status;
    EXPECT_EQ(got->Method, c.method);
    EXPECT_EQ(got->Target, c.target);
    EXPECT_EQ(got->KeepAlive, c.keep_alive);
    EXPECT_EQ(got->BodyLength, c.body);
    EXPECT_EQ(got->UnframedBody, c.unframed);
  }
}

// A length above 0 or the mere presence of Transfer-Encoding, even with an empty value, means a
// body, whatever the method. Expect alone doesn't.
TEST(ParseRequestHeadTest, TellsWhetherABodyFollows) {
  struct Case {
    const char* head;
    bool body;
  } cases[] = {
      {"GET /a HTTP/1.1\r\n\r\n", false},
      {"GET /a HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false},
      {"GET /a HTTP/1.1\r\nContent-Length: 1\r\n\r\n", true},
      {"HEAD /a HTTP/1.0\r\nContent-Length: 100000\r\n\r\n", true},
      {"GET /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true},
      {"GET /a HTTP/1.1\r\ntransfer-encoding: identity\r\n\r\n", true},
      {"GET /a HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n", true},
      {"GET /a HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    std::expected<RequestHead, Refusal> got = ParseRequestHead(c.head);
    ASSERT_TRUE(got.has_value()) << got.error().Status;
    EXPECT_EQ(got->CarriesBody, c.body);
  }
}

// One leading slash is dropped and escapes are decoded in a single pass: in "/a%2541" the %25
// becomes "%" and the 41 after it stays, giving "a%41". A NUL, a broken escape or a target without
// a leading slash gives ".".
TEST(RequestedNameTest, DecodesOnceAndDropsTheQuery) {
  struct Case {
    const char* target;
    const char* name;
  } cases[] = {
      {"/pkg-1.tar.xz", "pkg-1.tar.xz"},
      {"/pkg-1%2Etar.xz", "pkg-1.tar.xz"},
      {"/a%2541", "a%41"},
      {"/a?b=c", "a"},
      {"/", ""},
      {"//x", "/x"},
      {"/x%00", "."},
      {"/x%4", "."},
      {"/x%zz", "."},
      {"x", "."},
      {"http://host/x", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(RequestedName(c.target), c.name);
  }
}

}  // namespace
}  // namespace vorlets
