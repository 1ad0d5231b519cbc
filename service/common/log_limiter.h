// Failure log lines of the sharing service, at most one a second. A client
// can make the service fail as often as it likes (spoofed queries, broken
// requests, connections dropped mid-transfer); logging each failure would
// let it fill the log. The lines held back are counted, and the count is
// written with the next line that gets through, or alone by Flush once the
// second is over.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorlets {

using LogClock = std::chrono::steady_clock;

// The decision alone, without the writing and without a lock.
struct LogBudget {
  std::optional<LogClock::time_point> LastWritten;
  uint64_t Suppressed = 0;
};

// The line to write for `message` at `now`, or nullopt when a line was
// written less than a second before (then `message` is counted). A line
// written after held-back ones ends with " (N lines suppressed)".
std::optional<std::string> AdmitLogLine(LogBudget& budget,
                                        std::string_view message,
                                        LogClock::time_point now);

// "<prefix>N lines suppressed" when lines were held back and the
// last line is a second old; nullopt otherwise.
std::optional<std::string> FlushLogBudget(LogBudget& budget,
                                          std::string_view prefix,
                                          LogClock::time_point now);

// A LogBudget shared by threads, writing log lines on standard error.
class LogLimiter {
 public:
  // `prefix` starts every line ("udpsocket: ").
  explicit LogLimiter(std::string prefix) : prefix_(std::move(prefix)) {}

  void Log(std::string_view message);
  // Writes the count of held-back lines once their second is over; to be
  // called now and then (a second apart is enough).
  void Flush();

 private:
  std::mutex mu_;
  std::string prefix_;
  LogBudget budget_;
};

}  // namespace vorlets
