/*
 * Turns service.conf into a FetchConfig and a list of complaints. ReadFetchConfig opens the file,
 * checks its type and size, and hands the text to ParseFetchConfig, which goes through it line by
 * line over the defaults. Neither throws a result away in silence: a problem adds a complaint, and
 * nearly all of them also switch fetching off. Neither keeps state between calls, and complaints
 * are appended to whatever the caller's vector already holds.
 */
#include "udpsocket/fetch_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/error.h"
#include "base/read_file.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace vorlets {
namespace {

constexpr size_t kMaxConfigBytes = size_t{64} * 1024;
// Keeps the shift to bytes from overflowing: 2^40 MiB shifted left by 20 is 2^60, which fits in 64
// bits.
constexpr uint64_t kMaxMb = uint64_t{1} << 40;

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

FetchConfig ParseFetchConfig(const std::string& text,
                             std::vector<std::string>& complaints) {
  FetchConfig config;
  // A line that can't be read keeps fetching off, whatever the lines after
  // it say.
  bool unreadable = false;
  size_t pos = 0, number = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    // A last line without a newline ends at the end of the text; pos then becomes size + 1 and the
    // loop stops.
    if (lf == std::string::npos) lf = text.size();
    std::string_view line = trim(std::string_view(text).substr(pos, lf - pos));
    pos = lf + 1;
    // Counted before blank lines and comments are skipped, so the number in a complaint matches
    // what an editor shows.
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const std::string where = "service.conf line " + std::to_string(number);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      complaints.push_back(where + ": no \"key = value\"");
      unreadable = true;
      continue;
    }
    std::string key = AsciiLower(trim(line.substr(0, eq)));
    std::string value = AsciiLower(trim(line.substr(eq + 1)));
    if (key == "fetch-for-lan") {
      if (value == "yes" || value == "on" || value == "true" || value == "1") {
        config.FetchForLan = true;
      } else if (value == "no" || value == "off" || value == "false" ||
                 value == "0") {
        config.FetchForLan = false;
      } else {
        complaints.push_back(where + ": fetch-for-lan is yes or no");
        unreadable = true;
      }
    } else if (key == "fetch-max-mb" || key == "fetch-cache-mb" ||
               key == "fetch-per-hour-mb") {
      std::optional<uint64_t> mb = ParseUint64(value);
      // Zero is refused like text that is no number. An accepted 10 is stored as 10 << 20, or
      // 10485760 bytes.
      if (!mb || *mb == 0 || *mb > kMaxMb) {
        complaints.push_back(where + ": " + key + " is a number of MiB");
        unreadable = true;
      } else if (key == "fetch-max-mb") {
        config.MaxBytes = *mb << 20;
      } else if (key == "fetch-cache-mb") {
        config.CacheBytes = *mb << 20;
      } else {
        config.PerHourBytes = *mb << 20;
      }
    } else {
      // An unknown key is only reported: it leaves the unreadable flag alone, so the other lines
      // still decide.
      complaints.push_back(where + ": unknown key " + key);
    }
  }
  if (unreadable) config.FetchForLan = false;
  return config;
}

FetchConfig ReadFetchConfig(const std::string& path,
                            std::vector<std::string>& complaints) {
  // O_NONBLOCK keeps the open from hanging when the path is a FIFO with no writer; the fstat below
  // then turns such a file away.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) {
    // A missing file is the normal case and gives the defaults, with fetching on and no complaint.
    if (errno == ENOENT) return FetchConfig{};
    complaints.push_back(SysFail("open " + path, errno).error().Message);
    return FetchConfig{.FetchForLan = false};
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    complaints.push_back(path + ": not a regular file");
    return FetchConfig{.FetchForLan = false};
  }
  // One byte above the cap is asked for, so that the test below can tell a file of exactly 64 KiB
  // from a larger one.
  Result<std::string> text = ReadOpenFile(fd.Get(), path, kMaxConfigBytes + 1);
  if (!text) {
    complaints.push_back(text.error().Message);
    return FetchConfig{.FetchForLan = false};
  }
  if (text->size() > kMaxConfigBytes) {
    complaints.push_back(path + ": larger than 64 KiB");
    return FetchConfig{.FetchForLan = false};
  }
  return ParseFetchConfig(*text, complaints);
}

}  // namespace vorlets
