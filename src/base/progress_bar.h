// Progress bars drawn on standard output: the download bar (byte counters,
// rate, cleared when finished) and the install bar (percent only, its final
// line stays).
//
// Every operation holds the bar's lock. An open-ended bar (maximum -1) owns a
// ticker thread that redraws it every 100 ms once it has been drawn, so the
// spinner turns and the elapsed time advances while no bytes arrive. The
// ticker ends when the bar finishes, at Abandon() and at the latest in the
// destructor, which joins it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/progress_render.h"

namespace vorlets {

// Where a bar takes its time from and writes its drawings to. Empty members
// mean the steady clock and standard output (unbuffered; a failure reads
// "write /dev/stdout: <system error>"). Both may be called from the ticker
// thread, always under the bar's lock.
struct BarIo {
  std::function<BarTime()> Now;
  std::function<Result<void>(std::string_view)> Write;
  // The width the next drawing must fit, asked before each: empty means the
  // width of the terminal on standard output, 0 when it is none.
  std::function<int()> Columns;
};

class ProgressBar {
 public:
  // Draws nothing; starts the ticker of an open-ended bar.
  ProgressBar(const BarConfig& settings, int64_t maximum, BarIo io = {});
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Adds n to the count and draws when due; fails with "max must be greater
  // than 0", "current number exceeds max" or the failed write.
  Result<void> Add(int64_t n);
  // Sets the count to n (Add of n minus the byte total); result ignored.
  void Set(int64_t n);
  // Fills the bar and draws its end: a download bar leaves a blank line with
  // the cursor at its start, an install bar its 100% line.
  Result<void> Finish();
  // Stops the background redraw of an open-ended bar (a failed download);
  // the last drawing stays on the line.
  void Abandon();

 private:
  Result<void> flush();
  void tick();

  const BarConfig config_;
  BarIo io_;
  std::mutex mutex_;
  std::condition_variable wake_;
  BarState state_;
  std::string out_;  // bytes of the drawing in progress
  bool stop_ = false;
  std::thread ticker_;
};

// maximum -1: open-ended (spinner, elapsed time, 100 ms ticker).
std::unique_ptr<ProgressBar> NewDownloadBar(int64_t maximum,
                                            const std::string& host_label);
// description "[2/2] Installing ..." or "[2/2] Upgrading ...".
std::unique_ptr<ProgressBar> NewInstallBar(int64_t maximum,
                                           const std::string& description);

}  // namespace vorlets
