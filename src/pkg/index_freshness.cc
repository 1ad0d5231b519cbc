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
  if (Result<std::optional<IndexFreshness>> r = readFreshness(current); r) {
    have = *r;
  }
  // A signed index that says nothing readable of when it was made could be
  // any old one, and once in place would let every later one in: refused,
  // on a first sync too.
  Result<std::optional<IndexFreshness>> got = readFreshness(downloaded);
  if (!got || !*got) {
    std::string why =
        "the downloaded index records no generation (" +
        (got ? std::string("no repository table") : got.error().Message) + ")";
    if (have) {
      why +=
          ", the current one was generated at " + UtcIso8601(have->Generated);
    }
    return freshnessFail(why);
  }
  const IndexFreshness& next = **got;
  // Taken, it would freeze every later index out as a rollback until the
  // time it claims; a day covers clocks that are set a little wrong.
  if (next.Generated > now && next.Generated - now > kGeneratedClockSkew) {
    return freshnessFail("the downloaded index was generated at " +
                         UtcIso8601(next.Generated) +
                         ", more than a day ahead of this machine's clock");
  }
  if (next.ValidUntil && now > *next.ValidUntil) {
    return freshnessFail("the downloaded index expired at " +
                         UtcIso8601(*next.ValidUntil));
  }
  if (!have) return {};
  if (next.Generated < have->Generated) {
    std::string why = "the downloaded index was generated at " +
                      UtcIso8601(next.Generated) +
                      ", before the current one (generated at " +
                      UtcIso8601(have->Generated) + "): a rollback";
    // A current index from the future (taken before it was refused, or
    // while the clock was wrong) refuses everything: say how to get out.
    if (have->Generated > now && have->Generated - now > kGeneratedClockSkew) {
      why +=
          "; the current index claims a time more than a day ahead of "
          "this machine's clock: if the clock is right, remove " +
          current + " and sync again";
    }
    return freshnessFail(why);
  }
  if (next.Generated == have->Generated && !sameBytes(current, downloaded)) {
    return freshnessFail(
        "the downloaded index has the generation of the current one (" +
        UtcIso8601(next.Generated) + ") but other bytes");
  }
  return {};
}

}  // namespace vorlets
