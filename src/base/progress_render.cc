#include "base/progress_render.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace vorlets {
namespace {

constexpr int kBarWidth = 40;      // cells between the two "|"
constexpr int kNarrowestBar = 10;  // what a narrow terminal shrinks it to
constexpr std::string_view kCut = "\u2026";  // …, where a description is cut
constexpr std::string_view kFilledCell = "\u2588";  // █
constexpr int64_t kFilledRunCells = 40;
constexpr std::string_view kFilledRun =
    "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"
    "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"
    "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"
    "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588";
// AppendLine cuts this run by bytes, so its length must be exactly 40 cells of three UTF-8 bytes.
static_assert(kFilledRun.size() == kFilledRunCells * kFilledCell.size());
constexpr char kSpinner[] = {'|', '/', '-', '\\'};
constexpr size_t kMaxSamples = 10;
constexpr double kSampleStretch = 0.5;  // seconds a sample spans at least

double seconds(BarTime::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Truncation toward zero that stays defined for values out of range.
int64_t truncToInt(double v) {
  if (std::isnan(v)) return 0;
  // The limit lies just below 2^63; casting a double outside the int64_t range is undefined
  // behaviour.
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// v with `decimals` decimals, rounded to nearest (halves to even), padded
// on the left to `width`.
std::string formatFixed(double v, int decimals, size_t width = 0) {
  // Room for the largest double in fixed notation, which has 309 digits before the point.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v,
                                 std::chars_format::fixed, decimals);
  std::string out;
  if (ec != std::errc()) return out;
  size_t n = static_cast<size_t>(end - buf);
  if (n < width) out.append(width - n, ' ');
  out.append(buf, n);
  return out;
}

// How much of a line is drawn: all of it, unless the terminal is too narrow
// for it (FitLine).
struct Layout {
  int Cells = kBarWidth;
  bool Rate = true;      // the rate in the counters group
  bool Counters = true;  // the counters group at all
  std::string_view Description;
  bool CutDescription = false;  // "…" follows the description
  bool Time = true;             // the time part
};

// Appends "(" count ", " rate ")", or nothing when there is neither.
void appendCounters(const BarConfig& config, const BarState& state, double rate,
                    const Layout& layout, std::string& line) {
  if (!layout.Counters) return;
  const size_t open = line.size();
  line += '(';
  if (config.ShowCount) {
    if (config.ShowBytes) {
      ByteText current = FormatBytes(state.Bytes);
      line += current.Number;
      if (config.OpenEnded) {
        line += current.Unit;
      } else {
        if (current.Unit != config.MaximumText.Unit) line += current.Unit;
        line += '/';
        line += config.MaximumText.Number;
        line += config.MaximumText.Unit;
      }
    } else {
      line += formatFixed(state.Bytes, 0);
      line += '/';
      line += config.OpenEnded ? "-" : std::to_string(config.Maximum);
    }
  }
  if (layout.Rate && config.ShowBytes && rate > 0 && std::isfinite(rate)) {
    if (line.size() > open + 1) line += ", ";
    ByteText r = FormatBytes(rate);
    line += r.Number;
    line += r.Unit;
    line += "/s";
  }
  if (line.size() == open + 1) {
    line.resize(open);
  } else {
    line += ')';
  }
}

void appendLine(const BarConfig& config, const BarState& state, BarTime now,
                const Layout& layout, std::string& line);

// The longest start of `text` that is at most `cells` wide.
std::string_view cellsOf(std::string_view text, int cells) {
  int width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) == 0x80) continue;
    if (b < 0x20 || b == 0x7F) continue;
    if (width == cells) return text.substr(0, i);
    ++width;
  }
  return text;
}

// The line of one drawing, no wider than `columns` when that is above 0.
// What doesn't fit goes in this order: the bar's cells (down to ten), the
// rate, the rest of the counters, the end of the description (cut with
// "…"), the time part; a line that still doesn't fit is cut.
void appendFitted(const BarConfig& config, const BarState& state, BarTime now,
                  int columns, std::string& out) {
  Layout layout;
  layout.Description = config.Description;
  const size_t begin = out.size();
  auto width = [&] {
    return DisplayWidth(std::string_view(out).substr(begin));
  };
  auto compose = [&] {
    out.resize(begin);
    appendLine(config, state, now, layout, out);
    return columns <= 0 || width() <= columns;
  };
  if (compose()) return;
  if (!config.OpenEnded) {
    layout.Cells = std::max(kNarrowestBar, kBarWidth - (width() - columns));
    if (compose()) return;
  }
  layout.Rate = false;
  if (compose()) return;
  layout.Counters = false;
  if (compose()) return;
  for (bool time : {true, false}) {
    layout.Time = time;
    layout.Description = config.Description;
    layout.CutDescription = false;
    if (compose()) return;
    layout.Description = {};
    layout.CutDescription = true;
    compose();
    const int room = columns - width();
    if (room >= 0) {
      layout.Description = cellsOf(config.Description, room);
      if (compose()) return;
    }
  }
  std::string_view fitted = std::string_view(out).substr(begin);
  // The carriage return takes no cell.
  fitted = fitted.substr(0, 1 + cellsOf(fitted.substr(1), columns).size());
  out.resize(begin + fitted.size());
}

}  // namespace

BarConfig DownloadBarConfig(const std::string& host_label) {
  BarConfig c;
  c.Description = "[1/2] Downloading from " + host_label + " ...";
  c.ShowBytes = true;
  c.ShowCount = true;
  c.PredictTime = true;
  c.ClearOnFinish = true;
  return c;
}

BarConfig InstallBarConfig(const std::string& description) {
  BarConfig c;
  c.Description = description;
  c.PredictTime = true;
  return c;
}

BarConfig ConfigureBar(BarConfig settings, int64_t maximum) {
  settings.Maximum = maximum;
  if (maximum == -1) {
    settings.OpenEnded = true;
    // The width serves as a wrapping maximum, so it says nothing about the expected size; a
    // remaining time computed from it would be meaningless.
    settings.Maximum = kBarWidth;
    settings.PredictTime = false;
    settings.ElapsedTime = true;
  }
  settings.MaximumText = FormatBytes(static_cast<double>(settings.Maximum));
  return settings;
}

ByteText FormatBytes(double x) {
  static constexpr const char* kUnits[] = {" B",  " kB", " MB", " GB",
                                           " TB", " PB", " EB"};
  // Written as a negation so that NaN takes this branch too, before the logarithm.
  if (!(x >= 10)) return {formatFixed(x, 0, 2), kUnits[0]};
  double e = std::floor(std::log(x) / std::log(1000.0));
  if (!(e <= 6)) e = 6;  // beyond exabytes (or infinite) stays in EB
  // Rounds to one decimal before the precision is chosen: 1234 gives 1.2 and prints "1.2", 12345
  // gives 12.3 and prints "12". The unit is already fixed by then, so 999960 reads "1000 kB".
  double v = std::floor(x / std::pow(1000.0, e) * 10 + 0.5) / 10;
  return {formatFixed(v, v < 10 ? 1 : 0), kUnits[static_cast<int>(e)]};
}

std::string FormatDuration(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  int64_t h = seconds / 3600;
  int64_t m = seconds / 60 % 60;
  int64_t s = seconds % 60;
  std::string out;
  if (h > 0) out += std::to_string(h) + "h";
  // Minutes appear after hours even when zero, so 3600 reads "1h0m0s".
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(s) + "s";
  return out;
}

int DisplayWidth(std::string_view line) {
  int width = 0;
  for (char ch : line) {
    auto b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    if (b < 0x20 || b == 0x7F) continue;
    ++width;
  }
  return width;
}

// Once finished, a bar reports its overall average instead of the recent samples.
double BarRate(const BarState& state, BarTime now) {
  if (!state.Finished && !state.Samples.empty()) {
    double sum = 0;
    for (double s : state.Samples) sum += s;
    return sum / static_cast<double>(state.Samples.size());
  }
  double elapsed = seconds(now - state.Start);
  return elapsed > 0 ? state.Bytes / elapsed : 0;
}

std::string ComposeLine(const BarConfig& config, const BarState& state,
                        BarTime now) {
  std::string line;
  AppendLine(config, state, now, line);
  return line;
}

void AppendLine(const BarConfig& config, const BarState& state, BarTime now,
                std::string& line) {
  Layout layout;
  layout.Description = config.Description;
  appendLine(config, state, now, layout, line);
}

namespace {

void appendLine(const BarConfig& config, const BarState& state, BarTime now,
                const Layout& layout, std::string& line) {
  double rate = BarRate(state, now);
  std::string elapsed = FormatDuration(truncToInt(seconds(now - state.Start)));

  line += '\r';
  if (config.OpenEnded) {
    auto tenths =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - state.Start)
            .count() /
        100;
    int64_t index = tenths % 4;
    if (index < 0) index += 4;
    line += kSpinner[index];
    line += ' ';
    line += layout.Description;
    if (layout.CutDescription) line += kCut;
    line += ' ';
    appendCounters(config, state, rate, layout, line);
    line += ' ';
    if (config.ElapsedTime && layout.Time) {
      line += '[';
      line += elapsed;
      line += "] ";
    }
    return;
  }

  std::string percent = std::to_string(state.Percent);
  line += layout.Description;
  if (layout.CutDescription) line += kCut;
  if (percent.size() < 4) line.append(4 - percent.size(), ' ');
  line += percent;
  line += "% |";
  const int64_t cells = layout.Cells;
  int64_t filled = state.Filled;
  if (cells != kBarWidth) {
    filled = truncToInt(static_cast<double>(cells) *
                        static_cast<double>(state.Count) /
                        static_cast<double>(config.Maximum));
  }
  filled = std::clamp<int64_t>(filled, 0, cells);
  for (int64_t left = filled; left > 0; left -= kFilledRunCells) {
    int64_t run = left < kFilledRunCells ? left : kFilledRunCells;
    line += kFilledRun.substr(0, static_cast<size_t>(run) * kFilledCell.size());
  }
  line.append(static_cast<size_t>(cells - filled), ' ');
  line += "| ";
  appendCounters(config, state, rate, layout, line);
  if (state.Percent < 100 && config.PredictTime && layout.Time) {
    double remaining = 0;
    if (rate > 0) {
      remaining = static_cast<double>(config.Maximum - state.Count) / rate;
    }
    line += " [";
    line += elapsed;
    line += ':';
    line += FormatDuration(truncToInt(remaining));
    line += ']';
  }
}

}  // namespace

void DrawBar(const BarConfig& config, BarState& state, BarTime now,
             std::string& out) {
  if (!state.Started) {
    state.Started = true;
    state.Start = now;
  }
  if (!state.Finished && state.WidestLine > 0) {
    // Never wider than the terminal is now, or the blanking itself wraps.
    int blank = state.WidestLine;
    if (state.Columns > 0 && blank > state.Columns) blank = state.Columns;
    out += '\r';
    out.append(static_cast<size_t>(blank), ' ');
    out += '\r';
  }
  if (!state.Finished && state.Count >= config.Maximum) {
    state.Finished = true;
    if (!config.ClearOnFinish) {
      appendFitted(config, state, now, state.Columns, out);
    }
    return;
  }
  if (state.Finished) return;
  const size_t begin = out.size();
  appendFitted(config, state, now, state.Columns, out);
  int width = DisplayWidth(std::string_view(out).substr(begin));
  if (width > state.WidestLine) state.WidestLine = width;
}

// The state is updated before the overflow check, so a failed add still counts: adding 20 to 90 of
// 100 leaves Count at 110. Later positive adds then change only Bytes and the samples, and fail
// again.
Result<void> AddToBar(const BarConfig& config, BarState& state, int64_t n,
                      BarTime now, std::string& out) {
  if (config.Maximum == 0) return Fail("max must be greater than 0");
  if (state.Count < config.Maximum) {
    state.Count += n;
    // Wraps the count: 38 plus 5 becomes 3 with a maximum of 40.
    if (config.OpenEnded) state.Count %= config.Maximum;
  }
  state.Bytes += static_cast<double>(n);

  // The first add only opens the interval; its bytes go into the first sample. Adds of 300, 300
  // and 400 bytes at 0, 0.4 and 0.8 seconds give one sample, 1000 / 0.8 = 1250 bytes per second.
  if (!state.HasSamplePoint) {
    state.HasSamplePoint = true;
    state.SamplePoint = now;
  }
  state.SinceSamplePoint += n;
  double stretch = seconds(now - state.SamplePoint);
  if (stretch > kSampleStretch) {
    state.Samples.push_back(static_cast<double>(state.SinceSamplePoint) /
                            stretch);
    if (state.Samples.size() > kMaxSamples) {
      state.Samples.erase(state.Samples.begin());
    }
    state.SamplePoint = now;
    state.SinceSamplePoint = 0;
  }

  double r =
      static_cast<double>(state.Count) / static_cast<double>(config.Maximum);
  // Both values truncate, so 51 of 200 fills 10 cells and reads 25%, and 100% is not shown early.
  state.Filled = truncToInt(kBarWidth * r);
  state.Percent = truncToInt(100 * r);
  if (state.Count > config.Maximum) return Fail("current number exceeds max");

  // Without a visible count, small adds within the same percent produce no output.
  bool draw = (state.Percent != state.PreviousPercent && state.Percent > 0) ||
              config.ShowCount;
  state.PreviousPercent = state.Percent;
  if (draw) DrawBar(config, state, now, out);
  return {};
}

Result<void> FinishBar(const BarConfig& config, BarState& state, BarTime now,
                       std::string& out) {
  // With Count already at the maximum, the add of 0 skips the wrap, which lets an open-ended bar
  // finish too. Its Bytes keep the real total, because its Maximum is only a width.
  state.Count = config.Maximum;
  if (!config.OpenEnded) state.Bytes = static_cast<double>(config.Maximum);
  return AddToBar(config, state, 0, now, out);
}

}  // namespace vorlets
