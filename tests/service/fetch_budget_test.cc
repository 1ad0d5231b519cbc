// The bounds of fetching for the LAN: the hour's budget, the failed files,
// the quota of fetched files, and the fetcher's queue and threads.
#include "udpsocket/fetch_budget.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/partial_download.h"
#include "testutil/temp_root.h"
#include "udpsocket/fetch_quota.h"
#include "udpsocket/lan_fetch.h"

namespace vorlets {
namespace {

using namespace std::chrono_literals;

TEST(HourlyBudgetTest, TakesWhatFitsAndStopsStandingWhenSpent) {
  HourlyBudget b;
  auto t0 = BudgetClock::now();
  EXPECT_TRUE(b.Stands(100, t0));
  EXPECT_TRUE(b.Take(60, 100, t0));
  EXPECT_EQ(b.Left(100, t0), 40u);
  EXPECT_TRUE(b.Stands(100, t0 + 1s));
  // A file that doesn't fit is refused, and the service stands no more
  // until it would fit.
  EXPECT_FALSE(b.Take(50, 100, t0 + 2s));
  EXPECT_FALSE(b.Stands(100, t0 + 3s));
  EXPECT_EQ(b.Used(t0 + 3s), 60u);
  // The hour passes for the first fetch.
  EXPECT_TRUE(b.Stands(100, t0 + kBudgetWindow));
  EXPECT_EQ(b.Used(t0 + kBudgetWindow), 0u);
  EXPECT_TRUE(b.Take(100, 100, t0 + kBudgetWindow));
  EXPECT_FALSE(b.Stands(100, t0 + kBudgetWindow));
  // Bytes without a declared length count as they come.
  HourlyBudget c;
  c.Spend(30, t0);
  c.Spend(30, t0 + 500ms);
  c.Spend(30, t0 + 30min);
  EXPECT_EQ(c.Used(t0 + 30min), 90u);
  EXPECT_FALSE(c.Stands(90, t0 + 31min));
  EXPECT_TRUE(c.Stands(91, t0 + 31min));
  EXPECT_EQ(c.Used(t0 + kBudgetWindow + 1s), 30u);
}

TEST(FailedFetchesTest, RememberedForTheDigestUntilTheIndexChanges) {
  FailedFetches f;
  f.Failed("a.tar.xz", "h1", 1);
  EXPECT_TRUE(f.HasFailed("a.tar.xz", "h1", 1));
  EXPECT_FALSE(f.HasFailed("a.tar.xz", "h2", 1));
  EXPECT_FALSE(f.HasFailed("b.tar.xz", "h1", 1));
  EXPECT_FALSE(f.HasFailed("a.tar.xz", "h1", 2));
  // Forgotten with the old index, not brought back by it.
  EXPECT_FALSE(f.HasFailed("a.tar.xz", "h1", 1));
}

// A file of `size` bytes in `dir`, fetched for the LAN when `lan`, last
// used at `used` seconds.
void put(const std::string& dir, const std::string& name, size_t size, bool lan,
         time_t used) {
  testing::WriteFile(dir + "/" + name, std::string(size, 'x'), 0644);
  if (lan) {
    ASSERT_EQ(
        ::setxattr((dir + "/" + name).c_str(), "user.vorlets.lan", "1", 1, 0),
        0)
        << "user attributes in " << dir;
  }
  timespec times[2] = {{used, 0}, {used, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/" + name).c_str(), times, 0), 0);
}
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

TEST(FetchQuotaTest, RemovesTheLeastRecentlyUsedFetchedFilesOnly) {
  testing::TempRoot root;
  const std::string dir = root.Where().CacheDir;
  put(dir, "old.tar.xz", 400, true, 1000);
  put(dir, "older-own.tar.xz", 400, false, 10);  // downloaded for this machine
  put(dir, "installed.tar.xz", 400, true, 20);   // fetched, then installed
  put(dir, "new.tar.xz", 400, true, 3000);
  put(dir, "mid.tar.xz", 400, true, 2000);
  FetchQuota q(dir, root.Where().StateDir);
  q.SetInstalled({"installed.tar.xz"});
  EXPECT_EQ(q.Used(), 1200u);
  EXPECT_TRUE(q.MakeRoom(300, 1500));
  EXPECT_EQ(q.Used(), 1200u);
  // 1200 + 700 > 1500: the oldest use goes (one is enough).
  EXPECT_TRUE(q.MakeRoom(700, 1500));
  EXPECT_FALSE(exists(dir + "/old.tar.xz"));
  EXPECT_TRUE(exists(dir + "/mid.tar.xz"));
  EXPECT_TRUE(exists(dir + "/older-own.tar.xz"));
  EXPECT_TRUE(exists(dir + "/installed.tar.xz"));
  // A reservation counts until released; an open file is never removed.
  EXPECT_TRUE(q.MakeRoom(500, 1500, "coming.tar.xz", true));
  EXPECT_EQ(q.Used(), 1300u);
  UniqueFd open_mid(::open((dir + "/mid.tar.xz").c_str(), O_RDONLY));
  EXPECT_TRUE(q.MakeRoom(600, 1500));  // new goes, mid is open
  EXPECT_TRUE(exists(dir + "/mid.tar.xz"));
  EXPECT_FALSE(exists(dir + "/new.tar.xz"));
  EXPECT_FALSE(q.MakeRoom(1100, 1500));  // mid can't go
  EXPECT_FALSE(q.MakeRoom(1600, 1500));  // larger than the quota
  q.Release("coming.tar.xz");
  EXPECT_EQ(q.Used(), 400u);
}

TEST(LanFetcherTest, QueuedFilesAreTriedInTurnAndAStuckOneIsReported) {
  testing::TempRoot root;
  const std::string dir = root.Where().CacheDir;
  FetchQuota quota(dir, root.Where().StateDir);
  HourlyBudget budget;
  FailedFetches failed;
  LogLimiter log("test: ");
  // A mirror that takes the connection and never answers; nothing listens
  // on port 1, so fetches from there fail at once, for the file's sake.
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.Valid());
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sin;
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&sin), len), 0);
  ASSERT_EQ(::listen(listener.Get(), 4), 0);
  ASSERT_EQ(
      ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&sin), &len),
      0);
  const std::string stuck =
      "http://127.0.0.1:" + std::to_string(ntohs(sin.sin_port)) + "/x";
  auto order = [](const char* name, std::string url) {
    return FetchOrder{.Name = name,
                      .Hash = "h",
                      .Urls = {std::move(url)},
                      .MaxBytes = 1000,
                      .CacheBytes = 1000,
                      .PerHourBytes = 1000,
                      .Generation = 7};
  };
  {
    LanFetcher f(dir, log, FetchLimits{quota, budget, failed});
    ASSERT_TRUE(f.Start(order("a.tar.xz", stuck)));
    ASSERT_TRUE(f.Start(order("b.tar.xz", "http://127.0.0.1:1/x")));
    ASSERT_TRUE(f.Start(order("c.tar.xz", "http://127.0.0.1:1/x")));
    EXPECT_FALSE(f.Start(order("a.tar.xz", stuck)));  // already fetching
    EXPECT_TRUE(f.Busy("a.tar.xz"));
    // c waits for a transfer to end, then is tried too.
    for (int i = 0; i < 500 && f.Active() > 1; ++i) usleep(10000);
    EXPECT_EQ(f.Active(), 1u);
    EXPECT_TRUE(failed.HasFailed("b.tar.xz", "h", 7));
    EXPECT_TRUE(failed.HasFailed("c.tar.xz", "h", 7));
    EXPECT_TRUE(
        exists(dir + "/" + PartialName("a.tar.xz", PartialKind::kFetch)));
    // The stuck transfer outlasts the stop, which says so.
    Result<void> stopped = f.Stop(1);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().Message, "still fetching after 1 s: a.tar.xz");
    EXPECT_FALSE(f.Start(order("d.tar.xz", "http://127.0.0.1:1/x")));
    // The mirror goes away: the transfer ends, and the destructor joins it.
    (void)listener.Reset();
  }
  for (const char* name : {"a.tar.xz", "b.tar.xz", "c.tar.xz"}) {
    EXPECT_FALSE(exists(dir + "/" + PartialName(name, PartialKind::kFetch)))
        << name;
  }
}

TEST(LanFetcherTest, DestroyedWithQueuedFilesJoinsItsThreads) {
  testing::TempRoot root;
  const std::string dir = root.Where().CacheDir;
  FetchQuota quota(dir, root.Where().StateDir);
  HourlyBudget budget;
  FailedFetches failed;
  LogLimiter log("test: ");
  for (int round = 0; round < 20; ++round) {
    LanFetcher f(dir, log, FetchLimits{quota, budget, failed});
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(f.Start(FetchOrder{.Name = "f" + std::to_string(i),
                                     .Hash = "h",
                                     .Urls = {"http://127.0.0.1:1/x"},
                                     .MaxBytes = 1000,
                                     .CacheBytes = 1000,
                                     .PerHourBytes = 1000,
                                     .Generation = 1}));
    }
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(exists(
        dir + "/" + PartialName("f" + std::to_string(i), PartialKind::kFetch)));
  }
}

}  // namespace
}  // namespace vorlets
