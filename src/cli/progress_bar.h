// Progress bars drawn on standard output: the download bar (byte counters,
// rate, cleared when finished) and the install bar (percent only, its final
// line stays).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "main/error.h"

namespace vorlets {

class ProgressBar {
 public:
  virtual ~ProgressBar() = default;
  // Adds n to the count; fails with "max must be greater than 0" or
  // "current number exceeds max".
  virtual Result<void> Add(int64_t n) = 0;
  // Sets the count to n (Add of n minus the byte total); result ignored.
  virtual void Set(int64_t n) = 0;
  virtual Result<void> Finish() = 0;
  // Stops the background redraw of an open-ended bar (a failed download).
  virtual void Abandon() = 0;
};

// maximum -1: open-ended (spinner, elapsed time, 100 ms ticker).
std::unique_ptr<ProgressBar> NewDownloadBar(int64_t maximum,
                                            const std::string& host_label);
// description "[2/2] Installing ..." or "[2/2] Upgrading ...".
std::unique_ptr<ProgressBar> NewInstallBar(int64_t maximum,
                                           const std::string& description);

}  // namespace vorlets
