// The progress bar's state machine and line composition, free of I/O and of
// the clock: every function takes the current time as a parameter and
// appends the bytes a drawing writes to a caller's buffer. The bar object
// (progress_bar.h) adds the lock, the clock, the writer and the ticker.
//
// A bar is one line redrawn in place: every drawing starts with a carriage
// return and none ends with a newline. Before a redraw the line is blanked
// with as many spaces as the widest line drawn so far was wide.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vorlets {

using BarTime = std::chrono::steady_clock::time_point;

// A value in decimal byte units: Number " 5", Unit " B"; "1.2", " kB";
// "1000", " kB". Halves round to even.
struct ByteText {
  std::string Number;
  std::string Unit;
};
ByteText FormatBytes(double x);

// Settings of a bar. The two configurations the program uses come from
// DownloadBarConfig and InstallBarConfig; ConfigureBar applies the maximum.
struct BarConfig {
  std::string Description;
  bool ShowBytes = false;      // counters and rate in byte units
  bool ShowCount = false;      // running count shown; drawn at every add
  bool PredictTime = false;    // time part [elapsed:remaining]
  bool ElapsedTime = false;    // time part [elapsed] of an open-ended bar
  bool ClearOnFinish = false;  // finishing blanks the line
  // Set by ConfigureBar.
  int64_t Maximum = 0;
  bool OpenEnded = false;
  ByteText MaximumText;  // the maximum's byte form, for the counters
};

// "[1/2] Downloading from <host_label> ...": byte counters, rate, remaining
// time, blanked when finished.
BarConfig DownloadBarConfig(const std::string& host_label);
// Percent, bar and time only; the final line stays.
BarConfig InstallBarConfig(const std::string& description);

// Applies `maximum` to `settings`. -1 makes the bar open-ended: its maximum
// becomes the bar width, the count wraps around it, the remaining time is
// off and the elapsed time is shown.
BarConfig ConfigureBar(BarConfig settings, int64_t maximum);

struct BarState {
  int64_t Count = 0;
  double Bytes = 0;  // sum of everything added
  int64_t Percent = 0;
  int64_t PreviousPercent = 0;  // percent of the previous add
  int64_t Filled = 0;
  bool Started = false;  // Start is the moment of the first drawing
  BarTime Start{};
  std::vector<double> Samples;  // bytes per second, oldest first, ten at most
  bool HasSamplePoint = false;
  BarTime SamplePoint{};
  int64_t SinceSamplePoint = 0;  // bytes added since SamplePoint
  int WidestLine = 0;            // display width, carriage return excluded
  bool Finished = false;
  // The width of the terminal the next drawing goes to, 0 when the output
  // is no terminal. A line that is wider is drawn narrower (the cells of the
  // bar first, down to ten; then the rate, the counters, the end of the
  // description, cut with "…"; then the time part), and the blanking never
  // exceeds it. 0, or a terminal wide enough, gives the line unchanged.
  int Columns = 0;
};

// Whole seconds as 0s, 7s, 1m0s, 1h0m0s, 2h3m4s. Negative values read 0s.
std::string FormatDuration(int64_t seconds);

// Terminal cells of `line`: one per UTF-8 code point ("█" included), none
// for control characters such as the carriage return.
int DisplayWidth(std::string_view line);

// Bytes per second: the mean of the samples while the bar is unfinished and
// has samples, otherwise the byte total over the time since the start (0
// when no time has passed).
double BarRate(const BarState& state, BarTime now);

// The whole line of one drawing, starting with "\r", whatever the width of
// the terminal; AppendLine appends it.
std::string ComposeLine(const BarConfig& config, const BarState& state,
                        BarTime now);
void AppendLine(const BarConfig& config, const BarState& state, BarTime now,
                std::string& line);

// One drawing: sets the start time, blanks the previous line, marks the bar
// finished when its count reached the maximum, and appends the new line
// (none once finished, except the final line of a bar that stays).
void DrawBar(const BarConfig& config, BarState& state, BarTime now,
             std::string& out);

// Adds n and draws when due, appending the drawing to `out`. Fails with
// "max must be greater than 0" or "current number exceeds max", having
// drawn nothing.
Result<void> AddToBar(const BarConfig& config, BarState& state, int64_t n,
                      BarTime now, std::string& out);

// The finish: count (and, with a declared length, the byte total) to the
// maximum, then an add of 0.
Result<void> FinishBar(const BarConfig& config, BarState& state, BarTime now,
                       std::string& out);

}  // namespace vorlets
