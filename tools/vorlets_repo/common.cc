#include <string>

#include "base/print.h"
#include "commands.h"

namespace vorlets::repo {

int Failed(std::string_view text) {
  WriteAll(2, "vorlets-repo: " + std::string(text) + "\n");
  return 1;
}

int UsageError(std::string_view cmd, std::string_view text) {
  WriteAll(2, "vorlets-repo " + std::string(cmd) + ": " + std::string(text) +
                  " (see vorlets-repo " + std::string(cmd) + " --help)\n");
  return 2;
}

int Help(std::string_view text) {
  Print(text);
  return 0;
}

}  // namespace vorlets::repo
