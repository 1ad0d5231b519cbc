/*
 * Writes and reads the history log, with one pair of functions for the text of a line and another
 * for the file. AppendHistory formats an entry through FormatHistoryLine and appends it with a
 * single write; ReadHistory cuts the file at its newlines and hands each line to ParseHistoryLine.
 * Escaping ties them together: no raw tab or newline survives inside a field, so both can serve as
 * separators without a look at the contents.
 */
#include "store/history_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/text.h"
#include "base/unique_fd.h"
#include "base/utc_time.h"

namespace vorlets {
namespace {

void appendEscaped(std::string& out, std::string_view field) {
  static const char kHex[] = "0123456789abcdef";
  for (char c : field) {
    // Unsigned, because a plain char may be signed, and then UTF-8 bytes from 0x80 up would count
    // as below 0x20 and be escaped.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      // High digit first: the byte 0x1b gives 1 and 11, written as \x1b.
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
}

// The field's text with its escapes undone; a stray backslash stays.
std::string unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char next = field[i + 1];
    if (next == '\\' || next == 't' || next == 'n') {
      out += next == 't' ? '\t' : next == 'n' ? '\n' : '\\';
      ++i;
    } else if (next == 'x' && i + 3 < field.size() &&
               HexDigitValue(field[i + 2]) >= 0 &&
               HexDigitValue(field[i + 3]) >= 0) {
      // For \x1b this is 1 * 16 + 11 = 27; the step of 3 and the loop's own step then pass all
      // four characters.
      out += static_cast<char>(HexDigitValue(field[i + 2]) * 16 +
                               HexDigitValue(field[i + 3]));
      i += 3;
    } else {
      out += '\\';
    }
  }
  return out;
}

bool isDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// YYYY-MM-DDTHH:MM:SSZ, by its shape.
bool isHistoryTime(std::string_view t) {
  if (t.size() != 20) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    // '0' stands for any digit here. Ranges aren't checked, so a month of 99 passes.
    const char want = i == 4 || i == 7     ? '-'
                      : i == 10            ? 'T'
                      : i == 13 || i == 16 ? ':'
                      : i == 19            ? 'Z'
                                           : '0';
    if (want == '0' ? !isDigits(t.substr(i, 1)) : t[i] != want) return false;
  }
  return true;
}

}  // namespace

std::string FormatHistoryLine(const HistoryEntry& entry) {
  std::string line;
  appendEscaped(line, entry.Time);
  line += '\t';
  appendEscaped(line, entry.Command);
  line += '\t';
  appendEscaped(line, entry.Realname);
  line += '\t';
  appendEscaped(line, entry.What);
  line += '\n';
  return line;
}

std::optional<HistoryEntry> ParseHistoryLine(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    // For the last field tab is npos, and substr cuts the huge count to what is left. Fields are
    // split while still escaped, since an undone \t would look like a separator.
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (fields.size() != 4 || !isHistoryTime(fields[0])) return std::nullopt;
  return HistoryEntry{std::string(fields[0]), unescape(fields[1]),
                      unescape(fields[2]), unescape(fields[3])};
}

void AppendHistory(const Paths& paths, std::string_view command,
                   std::string_view realname, std::string_view what) {
  if (paths.HistoryPath.empty()) return;
  const char* path = paths.HistoryPath.c_str();
  // Tried without O_CREAT first, so that success with O_EXCL below proves this call made the file,
  // and the mode of an existing log is left alone.
  int raw = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (raw < 0 && errno == ENOENT) {
    raw =
        ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Made here: exactly 0644, whatever the umask.
    if (raw >= 0) {
      (void)::fchmod(raw, 0644);
    } else if (errno == EEXIST) {
      // Another process made the file between the two opens; append to that one.
      raw = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    }
  }
  UniqueFd fd(raw);
  if (!fd.Valid()) return;
  const std::string line =
      FormatHistoryLine({UtcIso8601(UtcNow()), std::string(command),
                         std::string(realname), std::string(what)});
  // One write: a line is never split, and lines of runs that write at the
  // same time never mix (O_APPEND). A short write is not retried, which
  // would split the line.
  ssize_t n;
  do {
    n = ::write(fd.Get(), line.data(), line.size());
  } while (n < 0 && errno == EINTR);
}

Result<void> ReadHistory(const std::string& path,
                         const std::function<void(const HistoryEntry&)>& each) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    if (errno == ENOENT) return {};
    return SysFail("open " + path, errno);
  }
  // Carries the start of a line from one read to the next: when one read ends in "ins" and the
  // next begins with "talled", the line is parsed once, at its newline.
  std::string pending;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysFail("read " + path, errno);
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
      pending.append(chunk.substr(0, nl));
      if (std::optional<HistoryEntry> e = ParseHistoryLine(pending)) each(*e);
      pending.clear();
      chunk.remove_prefix(nl + 1);
    }
    pending.append(chunk);
  }
  // A last line without its newline is one being written: not yet whole.
  return {};
}

}  // namespace vorlets
