/*
 * Limits log lines with a small budget: the time of the last written line and a count of those
 * held back since. AdmitLogLine and FlushLogBudget decide on a budget and a time passed in, and
 * either one writing a line starts a new interval. LogLimiter wraps them with the clock and a
 * mutex.
 */
#include "common/log_limiter.h"

#include "base/log.h"

namespace vorlets {
namespace {

constexpr LogClock::duration kLogInterval = std::chrono::seconds(1);

std::string countText(uint64_t n) {
  return std::to_string(n) +
         (n == 1 ? " line suppressed" : " lines suppressed");
}

bool withinInterval(const LogBudget& budget, LogClock::time_point now) {
  return budget.LastWritten && now - *budget.LastWritten < kLogInterval;
}

}  // namespace

std::optional<std::string> AdmitLogLine(LogBudget& budget,
                                        std::string_view message,
                                        LogClock::time_point now) {
  if (withinInterval(budget, now)) {
    ++budget.Suppressed;
    return std::nullopt;
  }
  std::string line(message);
  // With messages at 0, 0.3, 0.6 and 1.2 s, the first is written, two are counted, and the last
  // ends with "(2 lines suppressed)".
  if (budget.Suppressed > 0) {
    line += " (" + countText(budget.Suppressed) + ")";
  }
  budget.Suppressed = 0;
  budget.LastWritten = now;
  return line;
}

std::optional<std::string> FlushLogBudget(LogBudget& budget,
                                          std::string_view prefix,
                                          LogClock::time_point now) {
  if (budget.Suppressed == 0 || withinInterval(budget, now))
    return std::nullopt;
  std::string line = std::string(prefix) + countText(budget.Suppressed);
  budget.Suppressed = 0;
  budget.LastWritten = now;
  return line;
}

void LogLimiter::Log(std::string_view message) {
  std::optional<std::string> line;
  {
    std::lock_guard<std::mutex> lock(mu_);
    line =
        AdmitLogLine(budget_, prefix_ + std::string(message), LogClock::now());
  }
  // Written after the lock is released, so a slow log doesn't hold up other threads at the mutex.
  if (line) LogLine(*line);
}

void LogLimiter::Flush() {
  std::optional<std::string> line;
  {
    std::lock_guard<std::mutex> lock(mu_);
    line = FlushLogBudget(budget_, prefix_, LogClock::now());
  }
  if (line) LogLine(*line);
}

}  // namespace vorlets
