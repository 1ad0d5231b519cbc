#include "base/log.h"

#include <execinfo.h>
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

void Abort(std::string_view message) {
  LogLine(message);
  std::vector<void*> stack(128);
  int n = backtrace(stack.data(), static_cast<int>(stack.size()));
  stack.resize(n > 0 ? static_cast<size_t>(n) : 0);
  throw AbortError(std::string(message), std::move(stack));
}

void WriteAbortReport(const AbortError& e) {
  std::string head = "panic: ";
  head += e.what();
  head += "\n\ncall stack:\n";
  (void)WriteFull(STDERR_FILENO, head, "/dev/stderr");
  if (!e.Stack().empty()) {
    backtrace_symbols_fd(e.Stack().data(), static_cast<int>(e.Stack().size()),
                         STDERR_FILENO);
  }
}

namespace join_detail {
std::string JoinOperands(const std::vector<Operand>& ops) {
  std::string out;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (i > 0 && !ops[i - 1].IsText && !ops[i].IsText) out += ' ';
    out += ops[i].Text;
  }
  return out;
}
}  // namespace join_detail

}  // namespace vorlets
