/*
 * Formats UTC times through gmtime_r, which fills a local struct, so no static buffer is shared
 * between threads.
 */
#include "base/utc_time.h"

#include <time.h>

#include <cstdio>

namespace vorlets {

std::string UtcIso8601(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  // tm_year counts from 1900; years outside 1..9999 would not fit the four-digit field.
  if (gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 1 ||
      tm.tm_year + 1900 > 9999) {
    return std::to_string(seconds) + " s since 1970";
  }
  char buf[80];  // room for any int fields, as the compiler counts them
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

int64_t UtcNow() { return static_cast<int64_t>(::time(nullptr)); }

}  // namespace vorlets
