// The subcommands of vorlets-repo. Each takes the arguments after its name
// and returns the exit status: 0 done, 1 failed (one line on standard
// error), 2 usage error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorlets::repo {

using Args = std::vector<std::string>;

int RunPack(const Args& args);
int RunAdd(const Args& args);
int RunRemove(const Args& args);
int RunCheck(const Args& args);
int RunKeygen(const Args& args);
int RunSign(const Args& args);

// Messages name archives, paths and rows of an index, which may hold
// control characters: these two show them as \xHH (base/terminal_text.h).
// Writes `text` to standard error.
void ToStderr(std::string_view text);
// Writes `text` and a newline to standard output.
void PrintSafeLine(std::string_view text);
// "vorlets-repo: TEXT" on standard error (through ToStderr); returns 1.
int Failed(std::string_view text);
// "vorlets-repo CMD: TEXT" and a pointer to --help on standard error;
// returns 2.
int UsageError(std::string_view cmd, std::string_view text);
// Writes `text` to standard output; returns 0.
int Help(std::string_view text);

}  // namespace vorlets::repo
