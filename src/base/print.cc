/*
 * Writes straight to the descriptor; PrintLine appends the newline first, so text and newline go
 * out in one WriteFull call.
 */
#include "base/print.h"

#include <unistd.h>

#include <string>

#include "base/write_full.h"

namespace vorlets {

bool Print(std::string_view text) {
  return WriteFull(STDOUT_FILENO, text, "/dev/stdout").has_value();
}

bool PrintLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  return Print(line);
}

}  // namespace vorlets
