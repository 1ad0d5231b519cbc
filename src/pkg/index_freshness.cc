/*
 * Decides whether a downloaded index may replace the current one, from the times both record and,
 * on a tie, from their bytes. The current index is read first and may yield nothing; the tests on
 * the download then run from missing table to expiry, rollback and equal generation.
 */
#include "pkg/index_freshness.h"

#include <optional>

#include "base/mapped_file.h"
#include "base/utc_time.h"
#include "store/index_freshness.h"
#include "store/sqlite.h"

namespace vorlets {
namespace {

std::unexpected<Error> freshnessFail(const std::string& why) {
  return Fail("index freshness: " + why);
}

Result<std::optional<IndexFreshness>> readFreshness(const std::string& path) {
  Database db(path, OpenMode::kReadOnly);
  return ReadIndexFreshness(db);
}

// A file that can't be opened counts as different, so the caller refuses the download.
bool sameBytes(const std::string& a, const std::string& b) {
  Result<MappedFile> fa = MappedFile::Open(a);
  Result<MappedFile> fb = MappedFile::Open(b);
  return fa && fb && fa->Bytes() == fb->Bytes();
}

}  // namespace

Result<void> CheckIndexFreshness(const std::string& current,
                                 const std::string& downloaded, int64_t now) {
  // What the index in place says; nothing to compare with when it is
  // missing, without the table or unreadable.
  std::optional<IndexFreshness> have;
  // A read failure is dropped here and leaves `have` empty, just like a missing table.
  if (Result<std::optional<IndexFreshness>> r = readFreshness(current); r) {
    have = *r;
  }
  Result<std::optional<IndexFreshness>> got = readFreshness(downloaded);
  if (!got || !*got) {
    if (!have) return {};
    return freshnessFail(
        "the downloaded index records no generation (" +
        (got ? std::string("no repository table") : got.error().Message) +
        "), the current one was generated at " + UtcIso8601(have->Generated));
  }
  const IndexFreshness& next = **got;
  // Tested before `have`, so expiry also counts on a first sync. The limit itself is still valid:
  // with 1000, a `now` of 1000 passes and 1001 is refused.
  if (next.ValidUntil && now > *next.ValidUntil) {
    return freshnessFail("the downloaded index expired at " +
                         UtcIso8601(*next.ValidUntil));
  }
  if (!have) return {};
  if (next.Generated < have->Generated) {
    return freshnessFail("the downloaded index was generated at " +
                         UtcIso8601(next.Generated) +
                         ", before the current one (generated at " +
                         UtcIso8601(have->Generated) + "): a rollback");
  }
  if (next.Generated == have->Generated && !sameBytes(current, downloaded)) {
    return freshnessFail(
        "the downloaded index has the generation of the current one (" +
        UtcIso8601(next.Generated) + ") but other bytes");
  }
  return {};
}

}  // namespace vorlets
