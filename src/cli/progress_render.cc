/*
 * Computes and composes progress bar lines as text, without writing to a terminal or reading a
 * clock: callers pass the time in and get output appended to a string. ConfigureBar must settle
 * the maximum before a BarConfig is used. AddToBar then updates count, rate samples and percent in
 * BarState and calls DrawBar when a redraw is due; DrawBar wipes the previous line and appends the
 * one from ComposeLine. FinishBar goes through the same path with the count set to the maximum.
 */
#include "cli/progress_render.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace vorlets {
namespace {

constexpr std::string_view kFilledCell = "\u2588";  // █
constexpr char kSpinner[] = {'|', '/', '-', '\\'};
constexpr size_t kMaxSamples = 10;
constexpr double kSampleStretch = 0.5;  // seconds a sample spans at least

double Seconds(BarTime::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Truncation toward zero that stays defined for values out of range.
int64_t truncToInt(double v) {
  // Casting NaN or an out-of-range double to an integer is undefined; the limits below lie just
  // inside the int64 range.
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::string formatFixed(const char* format, double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// "(" count ", " rate ")", or empty when there is neither.
std::string counters(const BarConfig& config, const BarState& state,
                     double rate) {
  std::string out;
  if (config.ShowCount) {
    if (config.ShowBytes) {
      ByteText current = FormatBytes(state.Bytes);
      out += current.Number;
      if (config.OpenEnded) {
        out += current.Unit;
      } else {
        // The unit is left out when the total that follows has the same one: "1.5/12 MB", but "900
        // kB/12 MB".
        if (current.Unit != config.MaximumText.Unit || !config.ShowTotal) {
          out += current.Unit;
        }
        if (config.ShowTotal) {
          out += '/';
          out += config.MaximumText.Number;
          out += config.MaximumText.Unit;
        }
      }
    } else {
      out += formatFixed("%.0f", state.Bytes);
      if (config.ShowTotal) {
        out += '/';
        out += config.OpenEnded ? "-" : std::to_string(config.Maximum);
      }
    }
  }
  if (config.ShowBytes && rate > 0 && std::isfinite(rate)) {
    if (!out.empty()) out += ", ";
    ByteText r = FormatBytes(rate);
    out += r.Number;
    out += r.Unit;
    out += "/s";
  }
  if (out.empty()) return out;
  return "(" + out + ")";
}

}  // namespace

BarConfig DownloadBarConfig(const std::string& host_label) {
  BarConfig c;
  c.Description = "[1/2] Downloading from " + host_label + " ...";
  c.ShowBytes = true;
  c.ShowCount = true;
  c.ShowTotal = true;
  c.PredictTime = true;
  c.ClearOnFinish = true;
  return c;
}

BarConfig InstallBarConfig(const std::string& description) {
  BarConfig c;
  c.Description = description;
  c.ShowTotal = true;
  c.PredictTime = true;
  return c;
}

BarConfig ConfigureBar(BarConfig settings, int64_t maximum) {
  settings.Maximum = maximum;
  if (maximum == -1) {
    settings.OpenEnded = true;
    // With no known total the count cycles through the bar's width instead, so no remaining time
    // can be predicted.
    settings.Maximum = settings.Width;
    settings.PredictTime = false;
    settings.ElapsedTime = true;
  }
  settings.MaximumText = FormatBytes(static_cast<double>(settings.Maximum));
  return settings;
}

ByteText FormatBytes(double x) {
  static constexpr const char* kUnits[] = {" B",  " kB", " MB", " GB",
                                           " TB", " PB", " EB"};
  // Written as a negation to catch NaN too; zero and negative values also stop here, before the
  // logarithm.
  if (!(x >= 10)) return {formatFixed("%2.0f", x), kUnits[0]};
  double e = std::floor(std::log(x) / std::log(1000.0));
  if (!(e <= 6)) e = 6;  // beyond exabytes (or infinite) stays in EB
  // Rounds to one decimal, which is shown only below 10: 1234567 gives "1.2 MB", 12345678 gives
  // "12 MB".
  double v = std::floor(x / std::pow(1000.0, e) * 10 + 0.5) / 10;
  return {formatFixed(v < 10 ? "%.1f" : "%.0f", v),
          kUnits[static_cast<int>(e)]};
}

// Larger units appear only when needed, but minutes always follow hours: 3725 gives "1h2m5s", 3600
// gives "1h0m0s".
std::string FormatDuration(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  int64_t h = seconds / 3600;
  int64_t m = seconds / 60 % 60;
  int64_t s = seconds % 60;
  std::string out;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += std::to_string(s) + "s";
  return out;
}

// Counts one column per UTF-8 character by skipping continuation bytes; control characters such as
// the leading "\r" take none.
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

// While running, the rate is the mean of the recent samples; before the first sample and once
// finished, it is the average since the start.
double BarRate(const BarState& state, BarTime now) {
  if (!state.Finished && !state.Samples.empty()) {
    double sum = 0;
    for (double s : state.Samples) sum += s;
    return sum / static_cast<double>(state.Samples.size());
  }
  double elapsed = Seconds(now - state.Start);
  return elapsed > 0 ? state.Bytes / elapsed : 0;
}

std::string ComposeLine(const BarConfig& config, const BarState& state,
                        BarTime now) {
  double rate = BarRate(state, now);
  std::string group = counters(config, state, rate);
  std::string elapsed =
      FormatDuration(truncToInt(Seconds(now - state.Start)));

  std::string line = "\r";
  if (config.OpenEnded) {
    auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(
                      now - state.Start)
                      .count() /
                  100;
    int64_t index = tenths % 4;
    // The remainder is negative when `now` lies before the start, and would index outside
    // kSpinner.
    if (index < 0) index += 4;
    line += kSpinner[index];
    line += ' ';
    line += config.Description;
    line += ' ';
    line += group;
    line += ' ';
    if (config.ElapsedTime) line += "[" + elapsed + "] ";
    return line;
  }

  std::string percent = std::to_string(state.Percent);
  line += config.Description;
  if (percent.size() < 4) line.append(4 - percent.size(), ' ');
  line += percent;
  line += "% |";
  int64_t filled = state.Filled < 0 ? 0 : state.Filled;
  // Clamped on both sides, since a negative padding count would become a huge size_t below.
  if (filled > config.Width) filled = config.Width;
  for (int64_t i = 0; i < filled; ++i) line += kFilledCell;
  line.append(static_cast<size_t>(config.Width - filled), ' ');
  line += "| ";
  line += group;
  if (state.Percent < 100 && config.PredictTime) {
    double remaining = 0;
    if (rate > 0) {
      remaining = static_cast<double>(config.Maximum - state.Count) / rate;
    }
    line += " [" + elapsed + ":" + FormatDuration(truncToInt(remaining)) + "]";
  }
  return line;
}

void DrawBar(const BarConfig& config, BarState& state, BarTime now,
             std::string& out) {
  if (!state.Started) {
    state.Started = true;
    state.Start = now;
  }
  // Overwrites with as many blanks as the widest line so far, so that a shorter line leaves no
  // remains.
  if (!state.Finished && state.WidestLine > 0) {
    out += '\r';
    out.append(static_cast<size_t>(state.WidestLine), ' ');
    out += '\r';
  }
  if (!state.Finished && state.Count >= config.Maximum) {
    // Set before composing, so the final line shows the overall average rate. With ClearOnFinish
    // only the wipe above remains.
    state.Finished = true;
    if (!config.ClearOnFinish) out += ComposeLine(config, state, now);
    return;
  }
  if (state.Finished) return;
  std::string line = ComposeLine(config, state, now);
  int width = DisplayWidth(line);
  if (width > state.WidestLine) state.WidestLine = width;
  out += line;
}

Result<void> AddToBar(const BarConfig& config, BarState& state, int64_t n,
                      BarTime now, std::string& out) {
  if (config.Maximum == 0) return Fail("max must be greater than 0");
  if (state.Count < config.Maximum) {
    state.Count += n;
    // Wrapping keeps the count below the maximum, so adding alone doesn't finish an open-ended
    // bar; Bytes keeps the full total.
    if (config.OpenEnded) state.Count %= config.Maximum;
  }
  state.Bytes += static_cast<double>(n);

  if (!state.HasSamplePoint) {
    state.HasSamplePoint = true;
    state.SamplePoint = now;
  }
  state.SinceSamplePoint += n;
  double stretch = Seconds(now - state.SamplePoint);
  // A sample needs more than half a second: 3000000 over 0.6 s records 5000000 per second. Shorter
  // stretches keep accumulating.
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
  state.Filled = truncToInt(config.Width * r);
  state.Percent = truncToInt(100 * r);
  // The state already includes the excess here, but nothing is drawn.
  if (state.Count > config.Maximum) return Fail("current number exceeds max");

  // A bar without a counter redraws only when its percentage changes: with a maximum of 1000,
  // going from 200 to 205 stays at 20 and draws nothing.
  bool draw = (state.Percent != state.PreviousPercent && state.Percent > 0) ||
              config.ShowCount;
  state.PreviousPercent = state.Percent;
  if (draw) DrawBar(config, state, now, out);
  return {};
}

Result<void> FinishBar(const BarConfig& config, BarState& state, BarTime now,
                       std::string& out) {
  // At the maximum AddToBar skips the wrap, so DrawBar can finish an open-ended bar too. Its Bytes
  // stay as counted, because its maximum is only a width.
  state.Count = config.Maximum;
  if (!config.OpenEnded) state.Bytes = static_cast<double>(config.Maximum);
  return AddToBar(config, state, 0, now, out);
}

}  // namespace vorlets
