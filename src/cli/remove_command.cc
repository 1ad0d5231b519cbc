#include "cli/remove_command.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/dir_lock.h"
#include "pkg/remover.h"

namespace vorlets {
namespace {

// One word from standard input, read byte by byte so that nothing after it
// is consumed: blanks before it are skipped; a newline (or CR LF) or the end
// of input before any word gives no word; the word ends at the next blank.
std::string readAnswer() {
  std::string word;
  for (;;) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return word;
    bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    if (c == '\n') return word;
    if (blank) {
      if (!word.empty()) return word;
      continue;
    }
    if (word.size() < 64) word += c;
  }
}

}  // namespace

CommandResult RunRemove(const Paths& paths, const std::string& realname) {
  Result<DirLock> lock = LockStateDir(paths);
  if (!lock) return std::unexpected(lock.error());
  Result<void> r = Unninstall(paths, realname, readAnswer);
  if (!r && !EndsRun(r.error())) return FailExit(r.error().Message);
  if (!r) return std::unexpected(r.error());
  return CommandEnd::kDone;
}

}  // namespace vorlets
