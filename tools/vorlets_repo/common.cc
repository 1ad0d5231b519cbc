/*
 * Output helpers shared by the subcommands; three of them also return the exit status, so a caller
 * can report and leave in one return statement.
 */
#include <string>

#include "base/print.h"
#include "base/terminal_text.h"
#include "base/write_full.h"
#include "commands.h"

namespace vorlets::repo {

// The result is dropped, as a failure to write standard error has nowhere left to be reported.
void ToStderr(std::string_view text) {
  (void)WriteFull(2, EscapeControls(text), "standard error");
}

void PrintSafeLine(std::string_view text) { PrintLine(EscapeControls(text)); }

int Failed(std::string_view text) {
  ToStderr("vorlets-repo: " + std::string(text) + "\n");
  return 1;
}

int UsageError(std::string_view cmd, std::string_view text) {
  ToStderr("vorlets-repo " + std::string(cmd) + ": " + std::string(text) +
           " (see vorlets-repo " + std::string(cmd) + " --help)\n");
  return 2;
}

int Help(std::string_view text) {
  Print(text);
  return 0;
}

}  // namespace vorlets::repo
