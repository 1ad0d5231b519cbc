#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "query/commands.h"
#include "store/history_log.h"

namespace vorlets {
namespace {

// The number of `n` digits at the start of `s`, consumed; nothing when
// they are not there.
std::optional<int> takeDigits(std::string_view& s, size_t n) {
  if (s.size() < n) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  s.remove_prefix(n);
  return value;
}

bool take(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

// Seconds since the epoch of an ISO 8601 date or time: YYYY-MM-DD (its
// midnight, UTC), or that with T (or a blank), HH:MM, optional :SS and a
// fraction, and an optional zone (Z, +HH:MM, +HHMM, +HH, or - those); a
// time without a zone is UTC, as the history writes it. A fraction counts
// as the next whole second, since the history has whole seconds.
std::optional<int64_t> parseInstant(std::string_view s) {
  struct tm tm {};
  std::optional<int> year = takeDigits(s, 4);
  if (!year || !take(s, '-')) return std::nullopt;
  std::optional<int> month = takeDigits(s, 2);
  if (!month || !take(s, '-')) return std::nullopt;
  std::optional<int> day = takeDigits(s, 2);
  if (!day || *month < 1 || *month > 12 || *day < 1 || *day > 31)
    return std::nullopt;
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  // A day the month doesn't have (2026-02-30) is no date, not one of the
  // next month.
  struct tm date = tm;
  const time_t midnight = timegm(&date);
  if (gmtime_r(&midnight, &date) == nullptr || date.tm_mday != *day ||
      date.tm_mon != *month - 1) {
    return std::nullopt;
  }
  int64_t extra = 0;
  if (!s.empty()) {
    if (!take(s, 'T') && !take(s, ' ')) return std::nullopt;
    std::optional<int> hour = takeDigits(s, 2);
    if (!hour || !take(s, ':')) return std::nullopt;
    std::optional<int> minute = takeDigits(s, 2);
    if (!minute || *hour > 23 || *minute > 59) return std::nullopt;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    if (take(s, ':')) {
      std::optional<int> second = takeDigits(s, 2);
      if (!second || *second > 60) return std::nullopt;
      tm.tm_sec = *second;
      if (take(s, '.') || take(s, ',')) {
        bool any = false, nonzero = false;
        while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
          any = true;
          nonzero = nonzero || s[0] != '0';
          s.remove_prefix(1);
        }
        if (!any) return std::nullopt;
        if (nonzero) extra = 1;
      }
    }
    if (take(s, 'Z')) {
    } else if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      const int sign = s[0] == '+' ? 1 : -1;
      s.remove_prefix(1);
      std::optional<int> zh = takeDigits(s, 2);
      if (!zh) return std::nullopt;
      std::optional<int> zm = 0;
      // The minutes, after a colon or without one.
      if (take(s, ':') || !s.empty()) zm = takeDigits(s, 2);
      if (!zm || *zh > 23 || *zm > 59) return std::nullopt;
      extra -= sign * (int64_t{*zh} * 3600 + int64_t{*zm} * 60);
    }
  }
  if (!s.empty()) return std::nullopt;
  const time_t t = timegm(&tm);
  return static_cast<int64_t>(t) + extra;
}

}  // namespace

int History(const Request& r) {
  std::optional<int64_t> since;
  if (r.Since) {
    since = parseInstant(*r.Since);
    if (!since) {
      return Trouble(
          r, "invalid date " + *r.Since + " (YYYY-MM-DD or an ISO 8601 time)");
    }
  }
  Json doc = Json::array();
  size_t found = 0;
  Result<void> read =
      ReadHistory(r.Where.HistoryPath, [&](const HistoryEntry& e) {
        if (since) {
          std::optional<int64_t> when = parseInstant(e.Time);
          if (!when || *when < *since) return;
        }
        ++found;
        if (r.AsJson) {
          Json object = Json::object();
          object["time"] = e.Time;
          object["command"] = e.Command;
          object["realname"] = e.Realname;
          object["result"] = e.What;
          doc.push_back(std::move(object));
        } else {
          r.Out << FormatHistoryLine(e);
        }
      });
  if (!read) return Trouble(r, read.error().Message);
  if (r.AsJson) WriteJson(r, doc);
  return found == 0 ? kNoMatch : kMatch;
}

}  // namespace vorlets
