/*
 * Builds each log line as one complete string and writes it to standard error past stdio's
 * buffers, so Fatal can leave with _exit, which flushes nothing.
 */
#include "base/log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "base/print.h"
#include "base/write_full.h"

namespace vorlets {

std::string FormatLogLine(std::string_view message, int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024/01.
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  std::string line = stamp;
  line.append(message);
  if (message.empty() || message.back() != '\n') line += '\n';
  return line;
}

void LogLine(std::string_view message) {
  (void)WriteFull(STDERR_FILENO, FormatLogLine(message, std::time(nullptr)),
                  "/dev/stderr");
}

void Fatal(std::string_view message) {
  LogLine(message);
  _exit(1);
}

namespace join_detail {
std::string JoinOperands(const std::vector<Operand>& ops) {
  std::string out;
  for (size_t i = 0; i < ops.size(); ++i) {
    // The operands 1, 2, "a", 3 give "1 2a3": only the first pair has no text in it.
    if (i > 0 && !ops[i - 1].IsText && !ops[i].IsText) out += ' ';
    out += ops[i].Text;
  }
  return out;
}
}  // namespace join_detail

}  // namespace vorlets
