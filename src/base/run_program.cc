/*
 * Launches a program with posix_spawn and, in RunProgram, waits for it and turns its wait status
 * into success or an error text. A caller of StartProgram gets the process id and has to reap the
 * child itself.
 */
#include "base/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"

extern char** environ;

namespace vorlets {

std::string WaitStatusText(int status) {
  if (WIFEXITED(status))
    return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* desc = strsignal(WTERMSIG(status));
    std::string text =
        desc ? desc : "signal " + std::to_string(WTERMSIG(status));
    // Lowercases the system's description, so "Killed" reads "signal: killed".
    if (!text.empty()) text[0] = AsciiLower(text[0]);
    return "signal: " + text;
  }
  return "unknown wait status " + std::to_string(status);
}

Result<pid_t> StartProgram(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno.
  int err = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return SysFail("fork/exec " + path, err);
  return pid;
}

Result<void> RunProgram(const std::string& path) {
  Result<pid_t> pid = StartProgram(path);
  if (!pid) return std::unexpected(pid.error());
  int status = 0;
  // A signal may interrupt the wait while the child still runs, so EINTR waits again.
  while (waitpid(*pid, &status, 0) < 0) {
    if (errno != EINTR) return SysFail("wait " + path, errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return Fail(WaitStatusText(status));
}

}  // namespace vorlets
