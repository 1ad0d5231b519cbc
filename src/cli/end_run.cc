/*
 * Ends the process according to the failure's Ending, after logging its message; a panic also gets
 * a report on standard error.
 */
#include "cli/end_run.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/log.h"
#include "base/write_full.h"

namespace vorlets {
namespace {

void writePanicReport(const Error& failure) {
  std::string head = "panic: " + failure.Message + "\n\ncall stack:\n";
  (void)WriteFull(STDERR_FILENO, head, "/dev/stderr");
  if (!failure.Stack.empty()) {
    backtrace_symbols_fd(failure.Stack.data(),
                         static_cast<int>(failure.Stack.size()), STDERR_FILENO);
  }
}

}  // namespace

void EndRun(const Error& failure) {
  switch (failure.End) {
    case Ending::kGoOn:
      return;
    case Ending::kExit:
      LogLine(failure.Message);
      // Skips exit handlers and static destructors, which the std::exit of the panic case runs.
      _exit(1);
    case Ending::kPanic:
      LogLine(failure.Message);
      writePanicReport(failure);
      std::exit(2);
  }
}

}  // namespace vorlets
