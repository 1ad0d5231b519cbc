#include "base/print.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace vorlets {

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Print(std::string_view text) { return WriteAll(STDOUT_FILENO, text); }

bool PrintLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  return Print(line);
}

}  // namespace vorlets
