// The bookkeeping of the election among the services for a file to fetch.
#include "udpsocket/election.h"

#include <gtest/gtest.h>

namespace vorlets {
namespace {

using namespace std::chrono_literals;

UdpAddress from(uint8_t last, uint16_t port = 40000) {
  return UdpAddress{{198, 51, 100, last}, port};
}

constexpr uint32_t kOwn = 0xC6336414;  // 198.51.100.20

// The lowest address wins. A claim equal to our own loses as well, and a holder settles the matter
// without any claim.
TEST(ElectionTest, Outcomes) {
  struct Case {
    const char* what;
    std::optional<uint32_t> claim;  // another service's claim, if any
    bool held;                      // another service holds the file
    bool won;
  } cases[] = {
      {"alone", std::nullopt, false, true},
      {"higher claimer", kOwn + 1, false, true},
      {"lower claimer", kOwn - 1, false, false},
      {"equal address", kOwn, false, false},
      {"someone holds it", std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    Elections e;
    auto t0 = ElectionClock::now();
    EXPECT_TRUE(e.OnQuery("a.tar.xz", kOwn, from(1), t0)) << c.what;
    if (c.claim) e.OnClaim("a.tar.xz", *c.claim, t0 + 10ms);
    if (c.held) e.OnHeld("a.tar.xz");
    // Nothing is decided 1 ms before the window closes; a call at exactly t0 + kClaimWindow
    // already settles it.
    EXPECT_TRUE(e.Decide(t0 + kClaimWindow - 1ms).empty()) << c.what;
    std::vector<Elections::Won> won = e.Decide(t0 + kClaimWindow);
    EXPECT_EQ(won.size(), c.won ? 1u : 0u) << c.what;
    EXPECT_FALSE(e.NextDecision().has_value()) << c.what;
  }
}

TEST(ElectionTest, WonInTheOrderOfTheQueries) {
  Elections e;
  auto t0 = ElectionClock::now();
  // The names are out of alphabetical order, so a result sorted by name (a, b, m, z) would fail.
  const char* road[] = {"z.tar.xz", "b.tar.xz", "m.tar.xz", "a.tar.xz"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(e.OnQuery(road[i], kOwn, from(1), t0 + i * 1ms));
  }
  // The last query comes at t0 + 3 ms, so its window closes before kClaimWindow + 5 ms and one
  // call decides all four.
  std::vector<Elections::Won> won = e.Decide(t0 + kClaimWindow + 5ms);
  ASSERT_EQ(won.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(won[i].Name, road[i]);
}

TEST(ElectionTest, QueriesWaitForTheOutcomeOnce) {
  Elections e;
  auto t0 = ElectionClock::now();
  EXPECT_TRUE(e.OnQuery("a", kOwn, from(1), t0));
  // False means that no new election was opened; the asker joins the one under way. A repeat from
  // the same address and port isn't added, so four queries leave three waiting, in order of
  // arrival.
  EXPECT_FALSE(e.OnQuery("a", kOwn, from(2), t0 + 1ms));
  EXPECT_FALSE(e.OnQuery("a", kOwn, from(1), t0 + 2ms));  // the same again
  EXPECT_FALSE(e.OnQuery("a", kOwn, from(1, 40001), t0 + 3ms));
  EXPECT_TRUE(e.Pending("a", t0 + 4ms));
  EXPECT_EQ(e.NextDecision(), t0 + kClaimWindow);
  std::vector<Elections::Won> won = e.Decide(t0 + kClaimWindow);
  ASSERT_EQ(won.size(), 1u);
  EXPECT_EQ(won[0].Name, "a");
  ASSERT_EQ(won[0].Waiting.size(), 3u);
  EXPECT_EQ(won[0].Waiting[1].IP, from(2).IP);
  EXPECT_EQ(won[0].Waiting[2].Port, 40001);
}

TEST(ElectionTest, ClaimHeardBeforeTheQueryCounts) {
  Elections e;
  auto t0 = ElectionClock::now();
  e.OnClaim("a", kOwn - 5, t0);
  EXPECT_TRUE(e.OnQuery("a", kOwn, from(1), t0 + 50ms));
  EXPECT_TRUE(e.Decide(t0 + 50ms + kClaimWindow).empty());
  // Too old a claim is forgotten.
  e = Elections();
  // At the query this claim is three windows old, so it no longer counts.
  e.OnClaim("b", kOwn - 5, t0);
  EXPECT_TRUE(e.OnQuery("b", kOwn, from(1), t0 + 3 * kClaimWindow));
  EXPECT_EQ(e.Decide(t0 + 4 * kClaimWindow).size(), 1u);
}

TEST(ElectionTest, ALostFileRestsAWhile) {
  Elections e;
  auto t0 = ElectionClock::now();
  EXPECT_TRUE(e.OnQuery("a", kOwn, from(1), t0));
  e.OnClaim("a", kOwn - 1, t0);
  EXPECT_TRUE(e.Decide(t0 + kClaimWindow).empty());
  auto later = t0 + kClaimWindow + 1ms;
  EXPECT_TRUE(e.Pending("a", later));
  EXPECT_FALSE(e.OnQuery("a", kOwn, from(3), later));
  EXPECT_FALSE(e.NextDecision().has_value());
  // The rest is counted from the decision at t0 + kClaimWindow, not from the query. Until it ends,
  // a query opens no election and sets no deadline.
  auto rested = t0 + kClaimWindow + kCooldown;
  EXPECT_FALSE(e.Pending("a", rested));
  EXPECT_TRUE(e.OnQuery("a", kOwn, from(3), rested));
}

TEST(ElectionTest, BoundedByAFlood) {
  Elections e;
  auto t0 = ElectionClock::now();
  for (size_t i = 0; i < kMaxElections + 10; ++i) {
    bool opened = e.OnQuery("f" + std::to_string(i), kOwn, from(1), t0);
    EXPECT_EQ(opened, i < kMaxElections) << i;
  }
  // f0 already has one asker, so kMaxWaiting + 10 more exceed the bound; the surplus is dropped
  // and the election still ends normally.
  for (size_t i = 0; i < kMaxWaiting + 10; ++i)
    e.OnQuery("f0", kOwn, from(1, static_cast<uint16_t>(1000 + i)), t0);
  std::vector<Elections::Won> won = e.Decide(t0 + kClaimWindow);
  ASSERT_EQ(won.size(), kMaxElections);
  for (const auto& w : won) {
    if (w.Name == "f0") {
      EXPECT_EQ(w.Waiting.size(), kMaxWaiting);
    }
  }
}

}  // namespace
}  // namespace vorlets
