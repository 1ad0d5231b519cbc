// The history log: one line per completed effect of `vorlets` (a package
// installed, upgraded or removed, or an attempt that failed), appended to a
// plain text file that any user may read.
//
// A line is four fields separated by tabs and ended by a newline:
//   2026-01-02T03:04:05Z<TAB>install<TAB>hello-1.0<TAB>installed
// the time in UTC (ISO 8601, whole seconds), the command word, the realname
// and what happened: "installed", "installed as a dependency", "upgraded
// from OLD", "removed" or "failed: REASON". Within a field a backslash, a
// tab, a newline and every other control byte are written as \\, \t, \n and
// \xHH, so a line is always one line and its fields always four.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/paths.h"

namespace vorlets {

struct HistoryEntry {
  std::string Time;  // "YYYY-MM-DDTHH:MM:SSZ"
  std::string Command;
  std::string Realname;
  std::string What;
};

// The line of `entry`, escaped, with its newline.
std::string FormatHistoryLine(const HistoryEntry& entry);

// The entry of one line (without its newline); nothing when it is not four
// fields with a time of the form above.
std::optional<HistoryEntry> ParseHistoryLine(std::string_view line);

// Appends the line of (now, command, realname, what) to paths.HistoryPath
// with one write, creating the file with mode 0644 when missing (never its
// directory). Any failure is ignored: the history never fails a command,
// and nothing is printed. An empty HistoryPath keeps no history.
void AppendHistory(const Paths& paths, std::string_view command,
                   std::string_view realname, std::string_view what);

// Calls `each` with every entry of the log at `path`, in the order written,
// reading it a line at a time; lines that don't parse are skipped. A log
// that doesn't exist yet has no entries. Fails when it can't be read:
// "open PATH: <system text>", "read PATH: <system text>".
Result<void> ReadHistory(const std::string& path,
                         const std::function<void(const HistoryEntry&)>& each);

}  // namespace vorlets
