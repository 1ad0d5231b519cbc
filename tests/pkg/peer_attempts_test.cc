#include "pkg/peer_attempts.h"

#include <gtest/gtest.h>

namespace vorlets {
namespace {

TEST(PeerAttemptsTest, TwoPortsPerAddressSixteenPeersPerArchive) {
  PeerAttempts tally;
  const Peer a8133{"198.51.100.2", 8133};
  const Peer a9{"198.51.100.2", 9};
  const Peer a10{"198.51.100.2", 10};
  // A pair that failed is skipped; the address keeps its second port.
  EXPECT_TRUE(MayTryPeer(tally, "x.tar.xz", a9));
  CountPeerTry(tally, "x.tar.xz", a9);
  MarkPeerFailed(tally, a9);
  EXPECT_FALSE(MayTryPeer(tally, "x.tar.xz", a9));
  EXPECT_FALSE(MayTryPeer(tally, "y.tar.xz", a9));
  EXPECT_TRUE(MayTryPeer(tally, "y.tar.xz", a8133));
  CountPeerTry(tally, "y.tar.xz", a8133);
  // A port that served stays usable; a third one is not tried, whatever the
  // archive.
  EXPECT_TRUE(MayTryPeer(tally, "z.tar.xz", a8133));
  EXPECT_FALSE(MayTryPeer(tally, "z.tar.xz", a10));

  // Sixteen tries for one archive, then none, while another archive starts
  // its own count.
  for (int i = 0; i < 16; ++i) {
    Peer p{"198.51.100." + std::to_string(20 + i), 8133};
    ASSERT_TRUE(MayTryPeer(tally, "w.tar.xz", p)) << i;
    CountPeerTry(tally, "w.tar.xz", p);
  }
  const Peer fresh{"198.51.100.99", 8133};
  EXPECT_FALSE(MayTryPeer(tally, "w.tar.xz", fresh));
  EXPECT_TRUE(MayTryPeer(tally, "v.tar.xz", fresh));
}

}  // namespace
}  // namespace vorlets
