/*
 * Checks the drawing functions without threads or real time: each call gets a BarConfig, a
 * BarState and a moment, and the text comes back in a string. Some tests fill the state by hand to
 * fix one line exactly; others pass it through AddToBar, DrawBar and FinishBar in turn, because
 * counts, rate samples and the widest line carry over from call to call. The smaller formatters
 * for bytes, durations and display width are covered by tables.
 */
#include "base/progress_render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil/bar_text.h"

namespace vorlets {
namespace {

// Moments count from the zero of the bar's clock, so At(0) equals BarTime{}.
BarTime At(int64_t ms) { return BarTime{} + std::chrono::milliseconds(ms); }

using testing::Bar;
using testing::Clear;

// Units step by 1000. Below 10, plain bytes are padded to two places and larger units get one
// decimal. Halves round to even: 2.5 gives 2 and 3.5 gives 4, 12500 gives 12 and 13500 gives 14.
// The unit is picked before rounding, so 999999 reads 1000 kB, and EB is the last unit, so 3e21
// reads 3000 EB.
TEST(ProgressRenderTest, ByteForms) {
  struct {
    double in;
    const char* number;
    const char* unit;
  } cases[] = {
      {0, " 0", " B"},       {5, " 5", " B"},         {2.5, " 2", " B"},
      {3.5, " 4", " B"},     {9.4, " 9", " B"},       {9.5, "10", " B"},
      {10, "10", " B"},      {999, "999", " B"},      {1000, "1.0", " kB"},
      {1234, "1.2", " kB"},  {12345, "12", " kB"},    {12500, "12", " kB"},
      {13500, "14", " kB"},  {999999, "1000", " kB"}, {512000, "512", " kB"},
      {3.4e6, "3.4", " MB"}, {1.1e6, "1.1", " MB"},   {2.5e9, "2.5", " GB"},
      {7e12, "7.0", " TB"},  {4.2e15, "4.2", " PB"},  {1.5e18, "1.5", " EB"},
      {3e21, "3000", " EB"}, {909.0909, "909", " B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    ByteText t = FormatBytes(c.in);
    EXPECT_EQ(t.Number, c.number);
    EXPECT_EQ(t.Unit, c.unit);
  }
}

// Once a larger unit appears, the smaller ones are written even when zero. Hours don't roll over
// into days (360000 s is 100h0m0s), and a negative time reads 0s.
TEST(ProgressRenderTest, Durations) {
  struct {
    int64_t in;
    const char* out;
  } cases[] = {
      {0, "0s"},        {7, "7s"},
      {59, "59s"},      {60, "1m0s"},
      {65, "1m5s"},     {3599, "59m59s"},
      {3600, "1h0m0s"}, {3605, "1h0m5s"},
      {7384, "2h3m4s"}, {360000, "100h0m0s"},
      {-3, "0s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FormatDuration(c.in), c.out);
  }
}

// A carriage return takes no cell and a multi-byte character counts as one, so Bar(14) is 42:
// forty cells and the two edges.
TEST(ProgressRenderTest, DisplayWidth) {
  struct {
    std::string in;
    int width;
  } cases[] = {
      {"", 0},       {"\r", 0},        {"\rab c", 4},       {"\u2588", 1},
      {Bar(14), 42}, {"caf\u00e9", 4}, {"\xe4\xb8\xad", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DisplayWidth(c.in), c.width);
  }
}

TEST(ProgressRenderTest, InstallLineWorkedExample) {
  BarConfig config =
      ConfigureBar(InstallBarConfig("[2/2] Installing ..."), 100);
  BarState state;
  state.Count = 37;
  state.Bytes = 37;
  state.Percent = 37;
  state.Filled = 14;
  state.Started = true;
  state.Start = At(0);
  state.Samples = {12.5};  // 63 left: 5.04 s
  std::string cells;
  // The cells are spelled out here instead of taken from Bar(), which pins the bytes independently
  // of the helper: 14 blocks and 26 blanks make 40.
  for (int i = 0; i < 14; ++i) cells += "\xe2\x96\x88";
  EXPECT_EQ(ComposeLine(config, state, At(3400)),
            "\r[2/2] Installing ...  37% |" + cells + std::string(26, ' ') +
                "|  [3s:5s]");
}

TEST(ProgressRenderTest, InstallLineAtFullAndBeforeAnyTime) {
  BarConfig config = ConfigureBar(InstallBarConfig("[2/2] Upgrading ..."), 8);
  BarState state;
  state.Started = true;
  state.Start = At(0);
  state.Count = 8;
  state.Bytes = 8;
  state.Percent = 100;
  state.Filled = 40;
  // A full bar shows no times, however long it took.
  EXPECT_EQ(ComposeLine(config, state, At(9000)),
            "\r[2/2] Upgrading ... 100% " + Bar(40) + " ");
  // No time passed and no sample: rate 0, so the remaining time reads 0s.
  state.Count = 4;
  state.Bytes = 4;
  state.Percent = 50;
  state.Filled = 20;
  EXPECT_EQ(ComposeLine(config, state, At(0)),
            "\r[2/2] Upgrading ...  50% " + Bar(20) + "  [0s:0s]");
}

// One add at the first drawing: no time has passed, so there is no rate.
TEST(ProgressRenderTest, DownloadCounters) {
  // A unit shared by both counters is written once, as in 1.2/3.4 MB; otherwise each has its own.
  // Percent and cells round down: 512000 of 3400000 is 15.06%, and 6.02 of 40 cells.
  struct {
    int64_t bytes;
    std::string line;
  } cases[] = {
      {5, "   0% " + Bar(0) + " ( 5 B/3.4 MB) [0s:0s]"},
      {512000, "  15% " + Bar(6) + " (512 kB/3.4 MB) [0s:0s]"},
      {1200000, "  35% " + Bar(14) + " (1.2/3.4 MB) [0s:0s]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    BarConfig config = ConfigureBar(DownloadBarConfig("h"), 3400000);
    BarState state;
    std::string out;
    ASSERT_TRUE(AddToBar(config, state, c.bytes, At(0), out).has_value());
    EXPECT_EQ(out, "\r[1/2] Downloading from h ..." + c.line);
  }
}

TEST(ProgressRenderTest, OpenEndedLineAndSpinner) {
  BarConfig config = ConfigureBar(DownloadBarConfig("h"), -1);
  EXPECT_TRUE(config.OpenEnded);
  EXPECT_EQ(config.Maximum, 40);
  BarState state;
  state.Started = true;
  state.Start = At(0);
  state.Bytes = 1200000;
  state.Samples = {1100000};
  // The spinner depends on the elapsed time alone, one step per 100 ms: 3350 ms is step 33, and 33
  // % 4 = 1 gives the slash. The rate comes from the stored sample, so it stays at 1.1 MB/s in
  // each row.
  struct {
    int64_t ms;
    const char* spinner;
    const char* elapsed;
  } cases[] = {
      {0, "|", "0s"},    {99, "|", "0s"},   {100, "/", "0s"},
      {250, "-", "0s"},  {399, "\\", "0s"}, {400, "|", "0s"},
      {3200, "|", "3s"}, {3350, "/", "3s"}, {61000, "-", "1m1s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(ComposeLine(config, state, At(c.ms)),
              std::string("\r") + c.spinner +
                  " [1/2] Downloading from h ... (1.2 MB, 1.1 MB/s) [" +
                  c.elapsed + "] ");
  }
}

TEST(ProgressRenderTest, OpenEndedSequence) {
  BarConfig config = ConfigureBar(DownloadBarConfig("h"), -1);
  BarState state;
  std::string out;
  const std::string desc = " [1/2] Downloading from h ... ";
  ASSERT_TRUE(AddToBar(config, state, 100000, At(0), out).has_value());
  std::string l1 = "\r|" + desc + "(100 kB) [0s] ";
  EXPECT_EQ(out, l1);
  out.clear();
  ASSERT_TRUE(AddToBar(config, state, 1000000, At(1000), out).has_value());
  std::string l2 = "\r-" + desc + "(1.1 MB, 1.1 MB/s) [1s] ";
  EXPECT_EQ(out, Clear(DisplayWidth(l1)) + l2);
  out.clear();
  // Only 200 ms have passed since the last sample, too few for a new one, so the rate stays at 1.1
  // MB/s while the total grows.
  ASSERT_TRUE(AddToBar(config, state, 100000, At(1200), out).has_value());
  std::string l3 = "\r|" + desc + "(1.2 MB, 1.1 MB/s) [1s] ";
  EXPECT_EQ(out, Clear(DisplayWidth(l2)) + l3);
  // The wrapped count is 0 here, while Bytes keeps the true total. Wrapping keeps an open-ended
  // bar from completing through adds.
  EXPECT_EQ(state.Count, 1200000 % 40);
  out.clear();
  DrawBar(config, state, At(3200), out);  // what the ticker does
  std::string l4 = "\r|" + desc + "(1.2 MB, 1.1 MB/s) [3s] ";
  EXPECT_EQ(out, Clear(DisplayWidth(l3)) + l4);
  EXPECT_FALSE(state.Finished);
  out.clear();
  ASSERT_TRUE(FinishBar(config, state, At(3300), out).has_value());
  EXPECT_TRUE(state.Finished);
  EXPECT_EQ(out, Clear(DisplayWidth(l4)));
  EXPECT_EQ(state.Bytes, 1200000);  // an open-ended total stays as counted
}

// On a terminal too narrow for a line, the bar's cells go first (down to
// ten), then the rate, the counters, the end of the description, the time
// part; a terminal wide enough, or none, gets the line as it always was.
TEST(ProgressRenderTest, LinesFitTheTerminal) {
  const std::string dl = "[1/2] Downloading from mirror.example.org ...";
  const std::string dl_full =
      dl + "  37% " + Bar(14) + " (1.3/3.4 MB, 1.1 MB/s) [1s:1s]";
  const std::string inst = "[2/2] Installing ...";
  struct {
    const char* what;
    bool download;
    int64_t count;  // of 3400000
    int columns;
    std::string line;
  } cases[] = {
      {"no terminal", true, 1258000, 0, dl_full},
      {"wide enough", true, 1258000, 200, dl_full},
      {"just wide enough", true, 1258000, DisplayWidth(dl_full), dl_full},
      {"one cell less", true, 1258000, DisplayWidth(dl_full) - 1,
       dl + "  37% " + Bar(14, 39) + " (1.3/3.4 MB, 1.1 MB/s) [1s:1s]"},
      {"80", true, 1258000, 80, dl + "  37% " + Bar(3, 10) + "  [1s:1s]"},
      {"70", true, 1258000, 70,
       "[1/2] Downloading from mirror.example.org \u2026  37% " + Bar(3, 10) +
           "  [1s:1s]"},
      {"40", true, 1258000, 40,
       "[1/2] Downlo\u2026  37% " + Bar(3, 10) + "  [1s:1s]"},
      {"20", true, 1258000, 20, "\u2026  37% " + Bar(3, 10) + " "},
      {"10", true, 1258000, 10, "\u2026  37% |\u2588\u2588"},
      {"install, 80", false, 3400000, 80, inst + " 100% " + Bar(40) + " "},
      {"install, 40", false, 3400000, 40, inst + " 100% " + Bar(11, 11) + " "},
      {"install, 30", false, 3400000, 30,
       "[2/2] Inst\u2026 100% " + Bar(10, 10) + " "},
      {"install, 20", false, 3400000, 20, "\u2026 100% " + Bar(10, 10) + " "},
      {"install running, 40", false, 1258000, 40,
       "[2/2] Instal\u2026  37% " + Bar(3, 10) + "  [1s:1s]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BarConfig config =
        c.download
            ? ConfigureBar(DownloadBarConfig("mirror.example.org"), 3400000)
            : ConfigureBar(InstallBarConfig(inst), 3400000);
    BarState state;
    state.Started = true;
    state.Start = At(0);
    state.Count = c.count;
    state.Bytes = static_cast<double>(c.count);
    // Percent and cells are set by hand with integer division, as DrawBar takes them from the
    // state: 1258000 of 3400000 gives 37 and 14. For a narrower bar the fill is worked out anew,
    // so ten cells show 3.
    state.Percent = c.count * 100 / 3400000;
    state.Filled = c.count * 40 / 3400000;
    state.Samples = {1100000};
    state.Columns = c.columns;
    std::string out;
    DrawBar(config, state, At(1500), out);
    EXPECT_EQ(out, "\r" + c.line);
    // Zero columns means no terminal, so there is no limit to check.
    if (c.columns > 0) {
      EXPECT_LE(DisplayWidth(out), c.columns);
    }
  }
  // The blanking of a line drawn wider before the terminal shrank.
  BarConfig config = ConfigureBar(InstallBarConfig(inst), 10);
  BarState state;
  state.Started = true;
  state.Count = 5;
  state.Percent = 50;
  // Blanking 90 cells on a 30-column terminal would run on into further rows, so the clearing is
  // capped at the current width.
  state.WidestLine = 90;
  state.Columns = 30;
  std::string out;
  DrawBar(config, state, At(0), out);
  EXPECT_TRUE(out.starts_with(Clear(30) + "\r")) << out;
}

// Blanking covers the widest line so far, not just the last one, or the tail of a longer line
// would stay visible. The width only grows here: 90 stays 90 after a 58-cell line, while 3 becomes
// 58.
TEST(ProgressRenderTest, ClearingUsesWidestLine) {
  BarConfig config = ConfigureBar(InstallBarConfig("x"), 10);
  BarState state;
  state.Started = true;
  state.Count = 5;
  state.Percent = 50;
  state.Filled = 20;
  state.WidestLine = 90;
  std::string out;
  DrawBar(config, state, At(0), out);
  std::string line = "\rx  50% " + Bar(20) + "  [0s:0s]";
  EXPECT_EQ(out, Clear(90) + line);
  EXPECT_EQ(state.WidestLine, 90);
  out.clear();
  state.WidestLine = 3;
  DrawBar(config, state, At(0), out);
  EXPECT_EQ(out, Clear(3) + line);
  EXPECT_EQ(state.WidestLine, DisplayWidth(line));
}

TEST(ProgressRenderTest, RateSamples) {
  // The maximum is far above the sum of the adds, so the bar doesn't complete and go on to the
  // finished bar's rate too early.
  BarConfig config = ConfigureBar(DownloadBarConfig("h"), 1000000000);
  BarState state;
  std::string out;
  ASSERT_TRUE(AddToBar(config, state, 100, At(0), out).has_value());
  ASSERT_TRUE(AddToBar(config, state, 100, At(500), out).has_value());
  EXPECT_TRUE(state.Samples.empty());  // not more than half a second
  ASSERT_TRUE(AddToBar(config, state, 100, At(600), out).has_value());
  ASSERT_EQ(state.Samples.size(), 1u);
  // The sample covers all bytes since the start, including the adds that were too early for one:
  // 300 bytes in 0.6 s make 500 B/s.
  EXPECT_DOUBLE_EQ(state.Samples[0], 300 / 0.6);
  // Twelve more, each of 1000 * k bytes over one second: the oldest drop out.
  for (int k = 1; k <= 12; ++k) {
    ASSERT_TRUE(
        AddToBar(config, state, int64_t{1000} * k, At(600 + 1000 * k), out)
            .has_value());
  }
  // Ten of the thirteen samples are kept. The 500 B/s one and those for k = 1 and 2 are gone,
  // leaving 3000 to 12000, whose mean is 7500.
  ASSERT_EQ(state.Samples.size(), 10u);
  EXPECT_DOUBLE_EQ(state.Samples.front(), 3000);
  EXPECT_DOUBLE_EQ(state.Samples.back(), 12000);
  EXPECT_DOUBLE_EQ(BarRate(state, At(20000)), 7500);
  // A finished bar's rate is its total over the time since the start.
  state.Finished = true;
  EXPECT_DOUBLE_EQ(BarRate(state, At(20000)), state.Bytes / 20);
  // With no time since the start the rate is 0 instead of a division by zero.
  state.Start = At(20000);
  EXPECT_DOUBLE_EQ(BarRate(state, At(20000)), 0);
}

TEST(ProgressRenderTest, AddFailures) {
  struct {
    int64_t maximum;
    std::vector<int64_t> adds;
    const char* error;
  } cases[] = {
      {0, {5}, "max must be greater than 0"},
      {0, {0}, "max must be greater than 0"},
      {10, {8, 5}, "current number exceeds max"},
      {10, {11}, "current number exceeds max"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maximum);
    BarConfig config = ConfigureBar(DownloadBarConfig("h"), c.maximum);
    BarState state;
    std::string before;
    // The adds before the last must succeed. Their drawings go to a separate string, so `out`
    // shows only what the failing add produced.
    for (size_t i = 0; i + 1 < c.adds.size(); ++i) {
      ASSERT_TRUE(AddToBar(config, state, c.adds[i], At(0), before));
    }
    std::string out;
    Result<void> r = AddToBar(config, state, c.adds.back(), At(0), out);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message, c.error);
    EXPECT_EQ(out, "");  // a failed add draws nothing
  }
}

}  // namespace
}  // namespace vorlets
