/*
 * Covers LAN discovery from its arithmetic up to its sockets. The broadcast address and the answer
 * parser are checked as pure functions on tables. AskLAN is then run whole with no peer to find,
 * and the UDP socket and interface list beneath it are tried on loopback. The socket tests rely on
 * real time and on a fixed local port being free.
 */
#include "net/lan_discovery.h"

#include <gtest/gtest.h>

#include <chrono>

#include "net/udp_socket.h"

namespace vorlets {
namespace {

TEST(BroadcastAddrTest, OrsTheComplementOfTheMask) {
  struct {
    std::array<uint8_t, 4> addr, mask, want;
  } cases[] = {
      {{192, 168, 1, 23}, {255, 255, 255, 0}, {192, 168, 1, 255}},
      {{198, 51, 100, 1}, {255, 255, 255, 128}, {198, 51, 100, 127}},
      {{198, 51, 100, 129}, {255, 255, 255, 128}, {198, 51, 100, 255}},
      {{10, 1, 2, 3}, {255, 0, 0, 0}, {10, 255, 255, 255}},
      {{10, 1, 2, 3}, {255, 255, 255, 255}, {10, 1, 2, 3}},
      {{10, 1, 2, 3}, {0, 0, 0, 0}, {255, 255, 255, 255}},
      // A mask that is not contiguous is applied byte by byte all the same.
      {{1, 2, 3, 4}, {0, 255, 0, 255}, {255, 2, 255, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(DottedQuad(c.addr) + "/" + DottedQuad(c.mask));
    EXPECT_EQ(broadcastAddr(c.addr, c.mask), c.want);
  }
}

// The text must begin with "H:" and the asked name, but the port is simply the third
// colon-separated field. An answer for a longer name such as "pkg-1.tar.xz.old" therefore matches
// too, and later fields are ignored. The number is any signed 64-bit decimal, with no check for
// the range of a port.
TEST(ParseAnswerTest, Table) {
  const std::string f = "pkg-1.tar.xz";
  struct {
    std::string text;
    std::optional<int64_t> want;
  } cases[] = {
      {"H:pkg-1.tar.xz:8080", 8080},
      {"H:pkg-1.tar.xz", std::nullopt},
      {"H:pkg-1.tar.xz:", std::nullopt},
      {"H:pkg-1.tar.xz:80x", std::nullopt},
      {"H:pkg-1.tar.xz:8080\n", std::nullopt},
      {"H:pkg-1.tar.xz: 8080", std::nullopt},
      {"H:pkg-1.tar.xz:8080:ignored", 8080},
      {"H:pkg-1.tar.xz::", std::nullopt},
      {"H:pkg-1.tar.xz.old:9000", 9000},
      {"H:pkg-1.tar.xz:+7", 7},
      {"H:pkg-1.tar.xz:-5", -5},
      {"H:pkg-1.tar.xz:-", std::nullopt},
      {"H:pkg-1.tar.xz:9223372036854775807", INT64_MAX},
      {"H:pkg-1.tar.xz:9223372036854775808", std::nullopt},
      {"H:pkg-1.tar.xz:-9223372036854775808", INT64_MIN},
      {"H:pkg-1.tar.xz:-9223372036854775809", std::nullopt},
      {"H:pkg-1.tar.xz:99999999999999999999", std::nullopt},
      {"H:pkg-1.tar.x:1", std::nullopt},
      {"h:pkg-1.tar.xz:1", std::nullopt},
      {"Q:pkg-1.tar.xz:1", std::nullopt},
      {" H:pkg-1.tar.xz:1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseAnswer(c.text, f), c.want);
  }
}

// Splitting at colons ignores where the name ends: in "H:a:b:8080" the third field is "b", which
// is no number, and in "H:a:7:8080" it is 7.
TEST(ParseAnswerTest, NameWithColonMovesThePort) {
  EXPECT_EQ(ParseAnswer("H:a:b:8080", "a:b"), std::nullopt);
  // The third field is "b" for any name that starts "a:b".
  EXPECT_EQ(ParseAnswer("H:a:7:8080", "a:7"), 7);
}

// The unit tests run in a sandbox whose only interface is loopback: nothing
// is sent and the call returns empty after the two-second window.
TEST(AskLANTest, LoopbackOnlyGivesNoPeersAfterTwoSeconds) {
  auto start = std::chrono::steady_clock::now();
  Result<std::vector<Peer>> peers = AskLAN("pkg-1.tar.xz");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(peers) << peers.error().Message;
  EXPECT_TRUE(peers->empty());
  // The full window is waited out even though nothing was sent; the lower bound leaves 10 ms of
  // tolerance.
  EXPECT_GE(took, std::chrono::milliseconds(1990));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

// Port 0 lets the system pick a free port. The deadline is a point in time, not a duration, and
// passing it is reported as an error, not as an empty datagram.
TEST(UdpSocketTest, ReceiveEndsAtTheDeadline) {
  Result<UdpSocket> sock = UdpSocket::Open(0, true);
  ASSERT_TRUE(sock) << sock.error().Message;
  EXPECT_TRUE(sock->SetTtl(1));
  auto start = std::chrono::steady_clock::now();
  sock->SetReadDeadline(start + std::chrono::milliseconds(300));
  Result<Datagram> none = sock->Receive(1500);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message, "i/o timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(300));
}

TEST(UdpSocketTest, RoundTripOnLoopbackCutsLongDatagrams) {
  Result<UdpSocket> server = UdpSocket::Open(41333, false);
  ASSERT_TRUE(server) << server.error().Message;
  Result<UdpSocket> client = UdpSocket::Open(0, false);
  ASSERT_TRUE(client) << client.error().Message;
  std::string big(2000, 'x');
  // The datagram is 2000 bytes and the receiver asks for 1500, so the last 500 are dropped without
  // an error.
  ASSERT_TRUE(client->SendTo({{127, 0, 0, 1}, 41333}, big));
  // Bounds the wait, so a lost datagram fails the test instead of hanging it.
  server->SetReadDeadline(std::chrono::steady_clock::now() +
                          std::chrono::seconds(2));
  Result<Datagram> got = server->Receive(1500);
  ASSERT_TRUE(got) << got.error().Message;
  EXPECT_EQ(got->Data, std::string(1500, 'x'));
  EXPECT_EQ(DottedQuad(got->From.IP), "127.0.0.1");
  // The client was opened on port 0, yet the sender address shows the real port the system
  // assigned.
  EXPECT_NE(got->From.Port, 0);
  // A second socket can't take the same port.
  Result<UdpSocket> again = UdpSocket::Open(41333, false);
  // The first server socket is still open here and holds the port.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message,
            "bind 0.0.0.0:41333: address already in use");
}

TEST(ListInterfacesTest, LoopbackIsMarked) {
  bool seen = false;
  for (const NetInterface& i : ListInterfaces()) {
    // Other interfaces depend on the machine and are skipped.
    if (i.Name != "lo") continue;
    seen = true;
    EXPECT_TRUE(i.Loopback);
    EXPECT_TRUE(i.Up);
    ASSERT_EQ(i.Addresses.size(), 1u);
    EXPECT_EQ(DottedQuad(i.Addresses[0].IP), "127.0.0.1");
    EXPECT_EQ(DottedQuad(i.Addresses[0].Mask), "255.0.0.0");
  }
  // Without this check a list lacking "lo" would pass, since the loop would have tested nothing.
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace vorlets
