/*
 * Exercises HttpGet against a loopback server that answers with canned bytes, and checks what
 * reaches the caller's callbacks and what is returned. Most tests go through Fetch, which records
 * response heads, body and outcome in one Got. Together they fix the line between a request that
 * got no response, reported as kNoResponse with no head delivered, and one that failed after its
 * head had arrived. Proxy variables are cleared before each test.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testutil/loopback_server.h"

namespace vorlets {
namespace {

using testutil::LoopbackServer;
using testutil::Response;

// The explicit length of 40 is required: the fourth byte is NUL, so building the string from the
// literal alone would keep three bytes.
const std::string kGzipBody(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\xd7\x51\x48"
    "\x49\x4d"
    "\xce\x4f\x49\x4d\x51\x48\xca\x4f\xa9\xe4\x02\x00\x38\xbd\xcd\xe5\x14\x00"
    "\x00\x00",
    40);

// Heads is a list so that a test can tell a response delivered once from one delivered twice or
// not at all.
struct Got {
  std::vector<HttpResponseHead> Heads;
  std::string Body;
  Result<void> Outcome;
};

// The value returned from OnResponse tells HttpGet whether the body is wanted. The callbacks refer
// to locals of this function, which is enough because the outcome is known when HttpGet returns.
Got Fetch(const std::string& url, bool want_body = true) {
  Got got;
  HttpHandler h;
  h.OnResponse = [&](const HttpResponseHead& head) {
    got.Heads.push_back(head);
    return want_body;
  };
  h.OnBody = [&](std::string_view chunk) -> Result<void> {
    got.Body.append(chunk);
    return {};
  };
  got.Outcome = HttpGet(url, h);
  return got;
}

class HttpGetTest : public testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the environment could take the requests meant for the loopback server. The
    // variables are removed for the whole process and not restored.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY",
                          "all_proxy", "ALL_PROXY"}) {
      unsetenv(v);
    }
  }
};

TEST_F(HttpGetTest, DeclaredLength) {
  LoopbackServer server(
      [](const std::string&) { return Response(200, "index bytes"); });
  Got got = Fetch(server.Url("/index.db"));
  ASSERT_TRUE(got.Outcome.has_value()) << got.Outcome.error().Message;
  ASSERT_EQ(got.Heads.size(), 1u);
  EXPECT_EQ(got.Heads[0].Status, 200);
  // "index bytes" is 11 bytes long.
  EXPECT_EQ(got.Heads[0].ContentLength, 11);
  EXPECT_EQ(got.Body, "index bytes");
  // One GET without headers of the program's own but the coding it accepts.
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /index.db HTTP/1.1\r\n"))
      << requests[0];
  EXPECT_NE(requests[0].find("Accept-Encoding: gzip\r\n"), std::string::npos);
}

TEST_F(HttpGetTest, NoDeclaredLength) {
  LoopbackServer server([](const std::string&) {
    return std::string(
        "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end");
  });
  Got got = Fetch(server.Url("/x"));
  ASSERT_TRUE(got.Outcome.has_value());
  // -1 stands for an unknown length; the body then ends where the connection does.
  EXPECT_EQ(got.Heads.at(0).ContentLength, -1);
  EXPECT_EQ(got.Body, "until the end");
}

// A length on the wire would count compressed bytes, 40 here, while OnBody receives the 20 decoded
// ones, so the head reports -1.
TEST_F(HttpGetTest, GzipIsDecodedAndDeclaresNoLength) {
  LoopbackServer server([](const std::string&) {
    return Response(200, kGzipBody, "Content-Encoding: gzip\r\n");
  });
  Got got = Fetch(server.Url("/x"));
  ASSERT_TRUE(got.Outcome.has_value());
  EXPECT_EQ(got.Heads.at(0).ContentLength, -1);
  EXPECT_EQ(got.Body, "hello, decoded body\n");
}

// Neither the head nor the body "moved" of the intermediate 301 reaches the handler; the caller
// sees the last response only.
TEST_F(HttpGetTest, RedirectsLeadToOneFinalResponse) {
  LoopbackServer server([](const std::string& target) {
    if (target == "/final") return Response(200, "done");
    return Response(301, "moved", "Location: /final\r\n");
  });
  Got got = Fetch(server.Url("/start"));
  ASSERT_TRUE(got.Outcome.has_value());
  ASSERT_EQ(got.Heads.size(), 1u);
  EXPECT_EQ(got.Heads[0].Status, 200);
  EXPECT_EQ(got.Body, "done");
}

// With no target to follow, the 302 itself is delivered and the call succeeds.
TEST_F(HttpGetTest, RedirectWithoutLocationIsTheResponse) {
  LoopbackServer server(
      [](const std::string&) { return Response(302, "page"); });
  Got got = Fetch(server.Url("/x"));
  ASSERT_TRUE(got.Outcome.has_value());
  EXPECT_EQ(got.Heads.at(0).Status, 302);
}

// Declining the body is not a failure, and neither is a 404: the outcome is success and the caller
// must look at the status.
TEST_F(HttpGetTest, DecliningTheBodyEndsTheRequest) {
  LoopbackServer server(
      [](const std::string&) { return Response(404, "not found"); });
  Got got = Fetch(server.Url("/x"), /*want_body=*/false);
  ASSERT_TRUE(got.Outcome.has_value());
  EXPECT_EQ(got.Heads.at(0).Status, 404);
  EXPECT_EQ(got.Body, "");
}

// The server declares 100 bytes and sends the 9 of "only this", which leaves 91. Those 9 have
// already gone to OnBody, so a sink may hold partial data when the call fails.
TEST_F(HttpGetTest, BodyCutShortIsAFailureAfterTheResponse) {
  LoopbackServer server([](const std::string&) {
    return std::string(
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
  });
  Got got = Fetch(server.Url("/x"));
  ASSERT_FALSE(got.Outcome.has_value());
  EXPECT_NE(got.Outcome.error().Kind, ErrorKind::kNoResponse);
  EXPECT_EQ(got.Outcome.error().Message,
            "transfer closed with 91 bytes remaining to read");
  EXPECT_EQ(got.Heads.size(), 1u);
  EXPECT_EQ(got.Body, "only this");
}

// The client takes a status line closed by the end of the connection as a
// response without header fields and body: it is delivered once.
TEST_F(HttpGetTest, StatusLineAloneIsAnEmptyResponse) {
  LoopbackServer server(
      [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\n"); });
  Got got = Fetch(server.Url("/x"));
  ASSERT_TRUE(got.Outcome.has_value());
  ASSERT_EQ(got.Heads.size(), 1u);
  EXPECT_EQ(got.Heads[0].Status, 200);
  EXPECT_EQ(got.Body, "");
}

TEST_F(HttpGetTest, ConnectionClosedWithoutAnswerIsNoResponse) {
  LoopbackServer server([](const std::string&) { return std::string(); });
  Got got = Fetch(server.Url("/x"));
  ASSERT_FALSE(got.Outcome.has_value());
  EXPECT_EQ(got.Outcome.error().Kind, ErrorKind::kNoResponse);
  // A failure without a response carries the method and the quoted URL in front of the reason.
  EXPECT_EQ(got.Outcome.error().Message,
            "Get \"" + server.Url("/x") + "\": Empty reply from server");
  EXPECT_TRUE(got.Heads.empty());
}

TEST_F(HttpGetTest, BodySinkFailureEndsTheTransfer) {
  LoopbackServer server([](const std::string&) {
    return Response(200, std::string(100000, 'x'));
  });
  HttpHandler h;
  h.OnResponse = [](const HttpResponseHead&) { return true; };
  // The sink's own error comes back from HttpGet unchanged, without the "Get" prefix.
  h.OnBody = [](std::string_view) -> Result<void> { return Fail("disk full"); };
  auto got = HttpGet(server.Url("/x"), h);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().Kind, ErrorKind::kNoResponse);
  EXPECT_EQ(got.error().Message, "disk full");
}

// None of these URLs gets as far as a response. A URL without a scheme is reported with an empty
// scheme name, and the reserved .invalid domain never resolves. The last row shows that quotes and
// tabs in the URL are escaped in the message.
TEST_F(HttpGetTest, NoResponseFailures) {
  struct Case {
    std::string Url;
    std::string Message;
  };
  const Case cases[] = {
      {"", "Get \"\": unsupported protocol scheme \"\""},
      {"index.db", "Get \"index.db\": unsupported protocol scheme \"\""},
      {"ftp://127.0.0.1/x",
       "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
      {"file:///etc/passwd",
       "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {"http://no.such.host.invalid/x",
       "Get \"http://no.such.host.invalid/x\": Could not resolve host: "
       "no.such.host.invalid"},
      {"http://h/\"q\"\t",
       "Get \"http://h/\\\"q\\\"\\t\": URL using bad/illegal format or missing "
       "URL"},
  };
  for (const Case& c : cases) {
    Got got = Fetch(c.Url);
    ASSERT_FALSE(got.Outcome.has_value()) << c.Url;
    EXPECT_EQ(got.Outcome.error().Kind, ErrorKind::kNoResponse) << c.Url;
    EXPECT_EQ(got.Outcome.error().Message, c.Message);
    EXPECT_TRUE(got.Heads.empty());
  }
}

}  // namespace
}  // namespace vorlets
