#include "base/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/print.h"
#include "base/write_full.h"

namespace vorlets {
namespace {

constexpr std::chrono::milliseconds kTickInterval{100};

Result<void> writeStdout(std::string_view bytes) {
  return WriteFull(STDOUT_FILENO, bytes, "/dev/stdout");
}

// Asked at each drawing, so that a resized terminal is met at the next one.
int stdoutColumns() {
  struct winsize ws {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

}  // namespace

ProgressBar::ProgressBar(const BarConfig& settings, int64_t maximum, BarIo io)
    : config_(ConfigureBar(settings, maximum)), io_(std::move(io)) {
  if (!io_.Now) io_.Now = [] { return std::chrono::steady_clock::now(); };
  if (!io_.Write) io_.Write = writeStdout;
  if (!io_.Columns) io_.Columns = stdoutColumns;
  if (config_.OpenEnded) ticker_ = std::thread([this] { tick(); });
}

ProgressBar::~ProgressBar() { Abandon(); }

// Needs mutex_ held. The buffer is emptied even when the write fails, so a lost drawing is not
// sent again.
Result<void> ProgressBar::flush() {
  if (out_.empty()) return {};
  Result<void> written = io_.Write(out_);
  out_.clear();
  return written;
}

Result<void> ProgressBar::Add(int64_t n) {
  std::lock_guard lock(mutex_);
  state_.Columns = io_.Columns();
  Result<void> added = AddToBar(config_, state_, n, io_.Now(), out_);
  Result<void> written = flush();
  if (!added) return added;
  return written;
}

void ProgressBar::Set(int64_t n) {
  std::lock_guard lock(mutex_);
  int64_t delta = n - static_cast<int64_t>(state_.Bytes);
  state_.Columns = io_.Columns();
  (void)AddToBar(config_, state_, delta, io_.Now(), out_);
  (void)flush();
}

Result<void> ProgressBar::Finish() {
  Result<void> finished;
  bool done = false;
  {
    std::lock_guard lock(mutex_);
    state_.Columns = io_.Columns();
    finished = FinishBar(config_, state_, io_.Now(), out_);
    Result<void> written = flush();
    if (finished) finished = written;
    done = state_.Finished;
  }
  // A finished bar is never redrawn: let the ticker go at once.
  if (done) wake_.notify_all();
  return finished;
}

// The lock is released before the join, because the ticker needs it to wake and return. A second
// call finds nothing to join.
void ProgressBar::Abandon() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void ProgressBar::tick() {
  std::unique_lock lock(mutex_);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += kTickInterval;
    auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;  // late wake-ups don't pile up redraws
    if (wake_.wait_until(lock, next,
                         [this] { return stop_ || state_.Finished; })) {
      return;
    }
    if (!state_.Started) continue;
    state_.Columns = io_.Columns();
    DrawBar(config_, state_, io_.Now(), out_);
    (void)flush();
  }
}

std::unique_ptr<ProgressBar> NewDownloadBar(int64_t maximum,
                                            const std::string& host_label) {
  return std::make_unique<ProgressBar>(DownloadBarConfig(host_label), maximum);
}

std::unique_ptr<ProgressBar> NewInstallBar(int64_t maximum,
                                           const std::string& description) {
  return std::make_unique<ProgressBar>(InstallBarConfig(description), maximum);
}

}  // namespace vorlets
