/*
 * Drives ProgressBar with a fake clock, writer and width, and compares the exact bytes it puts
 * out. In most tests a Screen supplies those callbacks: the test moves now_ms, calls Add, Set or
 * Finish, and then reads the captured text. A bar with a declared length of -1 also redraws from a
 * second thread, so the captured state sits behind a mutex and those tests wait in real time. Two
 * tests use the factory functions instead, with descriptor 1 pointed at a pipe.
 */
#include "base/progress_bar.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "testutil/bar_text.h"

namespace vorlets {
namespace {

using std::chrono::milliseconds;

using testing::Bar;
using testing::Clear;

// A fake clock and a captured standard output, safe to use from the ticker.
struct Screen {
  std::atomic<int64_t> now_ms{0};
  std::atomic<int> columns{0};  // 0: not a terminal
  std::mutex mutex;
  std::string bytes;
  int writes = 0;

  // The callbacks hold a pointer to this Screen, so it must outlive the bar and must not move. The
  // tests declare it before the bar, and reverse destruction order then ends the bar first.
  BarIo Io() {
    return BarIo{[this] { return BarTime{} + milliseconds(now_ms.load()); },
                 [this](std::string_view s) -> Result<void> {
                   // Text and count change under one lock, so a reader never sees a write counted
                   // without its bytes.
                   std::lock_guard lock(mutex);
                   bytes += s;
                   ++writes;
                   return {};
                 },
                 [this] { return columns.load(); }};
  }
  std::string Bytes() {
    std::lock_guard lock(mutex);
    return bytes;
  }
  int Writes() {
    std::lock_guard lock(mutex);
    return writes;
  }
  // Waits (in real time) until `pred` holds for the captured bytes.
  bool WaitFor(const std::function<bool(const std::string&)>& pred) {
    // The limit turns a ticker that never draws into a failed test instead of a hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        // The lock ends before the sleep, or the ticker could hardly get in to write. `pred` runs
        // with the mutex held, so it must read the fields directly: Bytes() or Writes() would lock
        // the same non-recursive mutex again.
        std::lock_guard lock(mutex);
        if (pred(bytes)) return true;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }
};

TEST(ProgressBarTest, DownloadThatCompletesLeavesABlankLine) {
  Screen screen;
  ProgressBar bar(DownloadBarConfig("example.org"), 3400000, screen.Io());
  EXPECT_EQ(screen.Bytes(), "");  // creation draws nothing
  const std::string desc = "\r[1/2] Downloading from example.org ...";
  ASSERT_TRUE(bar.Add(5).has_value());
  std::string l1 = desc + "   0% " + Bar(0) + " ( 5 B/3.4 MB) [0s:0s]";
  EXPECT_EQ(DisplayWidth(l1), 108);
  screen.now_ms = 1000;
  // The total is now 1000000 of 3400000, which is 29% and 11 of 40 cells. At 1.0 MB/s the other
  // 2400000 bytes take 2.4 s, shown as 2s.
  ASSERT_TRUE(bar.Add(999995).has_value());
  std::string l2 =
      desc + "  29% " + Bar(11) + " (1.0/3.4 MB, 1.0 MB/s) [1s:2s]";
  EXPECT_EQ(DisplayWidth(l2), 117);
  screen.now_ms = 2000;
  ASSERT_TRUE(bar.Add(2400000).has_value());
  // Reaching the declared length blanks the line, so no 100% line appears for a download. Each
  // Clear covers the width of the line it removes.
  std::string expected = l1 + Clear(108) + l2 + Clear(117);
  EXPECT_EQ(screen.Bytes(), expected);
  // The finish after the copy adds nothing: the line stays blank with the
  // cursor at its start.
  screen.now_ms = 2100;
  ASSERT_TRUE(bar.Finish().has_value());
  ASSERT_TRUE(bar.Add(1).has_value());
  EXPECT_EQ(screen.Bytes(), expected);
}

// Only 5 of 100 bytes came, so here Finish itself has to blank the line.
TEST(ProgressBarTest, DownloadFinishClearsAnUnfinishedBar) {
  Screen screen;
  ProgressBar bar(DownloadBarConfig("h"), 100, screen.Io());
  ASSERT_TRUE(bar.Add(5).has_value());
  std::string l1 =
      "\r[1/2] Downloading from h ...   5% " + Bar(2) + " ( 5/100 B) [0s:0s]";
  ASSERT_TRUE(bar.Finish().has_value());
  EXPECT_EQ(screen.Bytes(), l1 + Clear(DisplayWidth(l1)));
}

TEST(ProgressBarTest, InstallWorkedExample) {
  Screen screen;
  ProgressBar bar(InstallBarConfig("[2/2] Installing ..."), 100, screen.Io());
  bar.Set(0);  // percent 0: nothing drawn
  EXPECT_EQ(screen.Bytes(), "");
  bar.Set(10);
  std::string l1 = "\r[2/2] Installing ...  10% " + Bar(4) + "  [0s:0s]";
  EXPECT_EQ(DisplayWidth(l1), 77);
  screen.now_ms = 3000;
  bar.Set(37);  // 37 bytes in 3 s: 63 left at 12.3 B/s
  std::string l2 = "\r[2/2] Installing ...  37% " + Bar(14) + "  [3s:5s]";
  screen.now_ms = 3100;
  bar.Set(37);  // an entry that doesn't change the percent
  bar.Set(37);
  screen.now_ms = 4000;
  // The two repeats of 37 left no bytes behind, so the full line directly follows the clearing of
  // the 37% line. At 100% the times are dropped.
  bar.Set(100);
  std::string full = "\r[2/2] Installing ... 100% " + Bar(40) + " ";
  std::string expected = l1 + Clear(77) + l2 + Clear(77) + full;
  EXPECT_EQ(screen.Bytes(), expected);
  EXPECT_TRUE(bar.Finish().has_value());  // the final line stands already
  EXPECT_EQ(screen.Bytes(), expected);
  EXPECT_EQ(screen.Bytes().find(" B"), std::string::npos);
}

// The first Set already reaches 100%, so there is one drawing and no clearing before it. The
// repeated Set and the Finish find the bar complete and add nothing.
TEST(ProgressBarTest, InstallSmallArchiveJumpsToFull) {
  for (const char* desc : {"[2/2] Installing ...", "[2/2] Upgrading ..."}) {
    SCOPED_TRACE(desc);
    Screen screen;
    ProgressBar bar(InstallBarConfig(desc), 4096, screen.Io());
    bar.Set(4096);
    bar.Set(4096);
    EXPECT_TRUE(bar.Finish().has_value());
    EXPECT_EQ(screen.Bytes(),
              std::string("\r") + desc + " 100% " + Bar(40) + " ");
  }
}

// Finish fills an install bar up to 100% even if nothing was ever set, whereas a download bar is
// blanked.
TEST(ProgressBarTest, InstallFinishWithoutSets) {
  Screen screen;
  ProgressBar bar(InstallBarConfig("[2/2] Upgrading ..."), 50, screen.Io());
  EXPECT_TRUE(bar.Finish().has_value());
  EXPECT_EQ(screen.Bytes(), "\r[2/2] Upgrading ... 100% " + Bar(40) + " ");
}

// Zero is an error and not the open-ended case, which is -1. Set hands back no result here, so an
// install bar reports the error from Finish.
TEST(ProgressBarTest, DeclaredLengthZeroNeverDraws) {
  Screen screen;
  ProgressBar download(DownloadBarConfig("h"), 0, screen.Io());
  Result<void> r = download.Add(5);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message, "max must be greater than 0");
  r = download.Finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message, "max must be greater than 0");
  ProgressBar install(InstallBarConfig("[2/2] Installing ..."), 0, screen.Io());
  install.Set(0);
  EXPECT_FALSE(install.Finish().has_value());
  EXPECT_EQ(screen.Bytes(), "");
}

TEST(ProgressBarTest, MoreThanDeclared) {
  Screen screen;
  ProgressBar bar(DownloadBarConfig("h"), 10, screen.Io());
  ASSERT_TRUE(bar.Add(8).has_value());
  std::string drawn = screen.Bytes();
  // 8 + 5 = 13 is over 10: the add fails and the line drawn for 8 stays as it is.
  Result<void> r = bar.Add(5);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message, "current number exceeds max");
  EXPECT_EQ(screen.Bytes(), drawn);
}

TEST(ProgressBarTest, FailedWriteIsTheAddsFailure) {
  ProgressBar bar(DownloadBarConfig("h"), 10,
                  BarIo{[] { return BarTime{}; },
                        [](std::string_view) -> Result<void> {
                          return Fail("write /dev/stdout: broken pipe");
                        },
                        [] { return 0; }});
  Result<void> r = bar.Add(1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message, "write /dev/stdout: broken pipe");
}

// Standard output swapped for another descriptor for the life of the object.
class StdoutSwap {
 public:
  explicit StdoutSwap(int fd) {
    // Text still buffered in stdio would otherwise come out later on the swapped-in descriptor.
    std::fflush(stdout);
    // The duplicate keeps the real output open while descriptor 1 points elsewhere; the destructor
    // copies it back and closes it.
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
  }
  ~StdoutSwap() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(ProgressBarTest, WritesToStandardOutput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    // The inner scope puts standard output back before the pipe is read. Descriptor 1 is a second
    // copy of the write end, and read() reports the end only once both copies are closed. The bar
    // is declared after the swap, so it is gone before the swap is undone.
    StdoutSwap swap(fds[1]);
    std::unique_ptr<ProgressBar> bar =
        NewInstallBar(10, "[2/2] Installing ...");
    bar->Set(10);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, n);
  ::close(fds[0]);
  EXPECT_EQ(got, "\r[2/2] Installing ... 100% " + Bar(40) + " ");
}

TEST(ProgressBarTest, FailedWriteToStandardOutput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Kept outside the scope so that it is checked after the swap ends, when a failure message can
  // reach the real output.
  Result<void> r;
  {
    StdoutSwap swap(fds[0]);  // the read end: writes fail
    std::unique_ptr<ProgressBar> bar = NewDownloadBar(10, "h");
    r = bar->Add(1);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message, "write /dev/stdout: bad file descriptor");
}

TEST(ProgressBarTest, TickerRedrawsOpenEndedBarUntilAbandoned) {
  Screen screen;
  ProgressBar bar(DownloadBarConfig("h"), -1, screen.Io());
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_EQ(screen.Writes(), 0);  // never drawn: the ticker waits
  ASSERT_TRUE(bar.Add(1000).has_value());
  const std::string first = "\r| [1/2] Downloading from h ... (1.0 kB) [0s] ";
  EXPECT_EQ(screen.Bytes(), first);
  // No bytes arrive; the ticker turns the spinner and advances the time.
  screen.now_ms = 1100;
  const std::string ticked =
      Clear(DisplayWidth(first)) +
      "\r\\ [1/2] Downloading from h ... (1.0 kB, 909 B/s) [1s] ";
  // Ticks under the old time may have added any number of drawings, so only the end of the text is
  // compared. The spinner is at step 1100 / 100 % 4 = 3, a backslash, and 1000 bytes in 1.1 s give
  // 909 B/s.
  ASSERT_TRUE(screen.WaitFor([&](const std::string& s) {
    return s.size() >= first.size() + ticked.size() &&
           s.compare(s.size() - ticked.size(), ticked.size(), ticked) == 0;
  })) << screen.Bytes();
  bar.Abandon();
  int writes = screen.Writes();
  std::string bytes = screen.Bytes();
  screen.now_ms = 2000;
  std::this_thread::sleep_for(milliseconds(350));
  EXPECT_EQ(screen.Writes(), writes);
  EXPECT_EQ(screen.Bytes(), bytes);
  ASSERT_TRUE(bar.Add(1).has_value());  // adds still draw
  // Blanking the old line and drawing the new one go out as a single write.
  EXPECT_EQ(screen.Writes(), writes + 1);
}

TEST(ProgressBarTest, TickerStopsWhenFinished) {
  Screen screen;
  ProgressBar bar(DownloadBarConfig("h"), -1, screen.Io());
  ASSERT_TRUE(bar.Add(1000).has_value());
  // The Add accounts for one write, so three mean that the ticker has drawn at least twice.
  ASSERT_TRUE(
      screen.WaitFor([&](const std::string&) { return screen.writes >= 3; }));
  ASSERT_TRUE(bar.Finish().has_value());
  // The clock stands still: every drawing is this line.
  const std::string line = "\r| [1/2] Downloading from h ... (1.0 kB) [0s] ";
  std::string bytes = screen.Bytes();
  // The line is 45 cells wide and Clear(45) takes 47 bytes, so this cuts out the last drawing and
  // its clearing, with nothing after them.
  EXPECT_EQ(bytes.substr(bytes.size() - line.size() - 47), line + Clear(45));
  int writes = screen.Writes();
  std::this_thread::sleep_for(milliseconds(350));
  EXPECT_EQ(screen.Writes(), writes);
  ASSERT_TRUE(bar.Finish().has_value());
  EXPECT_EQ(screen.Writes(), writes);
}

// The bar lives on the heap so that it can be destroyed while the Screen is still there to count
// late writes. Waiting for a second write shows that the ticker was running by then.
TEST(ProgressBarTest, DestructorJoinsTheTicker) {
  Screen screen;
  auto bar =
      std::make_unique<ProgressBar>(DownloadBarConfig("h"), -1, screen.Io());
  ASSERT_TRUE(bar->Add(1).has_value());
  ASSERT_TRUE(
      screen.WaitFor([&](const std::string&) { return screen.writes >= 2; }));
  bar.reset();
  int writes = screen.Writes();
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_EQ(screen.Writes(), writes);
}

}  // namespace
}  // namespace vorlets
