/*
 * Judges in two stages whether a downloaded file can serve as the package index.
 * CheckReceivedHeader looks at the size and at most the first 512 bytes, and on refusal has lookOf
 * describe them. CheckReceivedTable then lets SQLite open the file and read from it. Sync runs the
 * signature and freshness checks between the two, and commits the file only after both stages
 * pass.
 */
#include "pkg/received_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>

#include "base/quote.h"
#include "base/read_file.h"
#include "store/query.h"
#include "store/sqlite.h"

namespace vorlets {
namespace {

constexpr std::string_view kPrefix = "index check: ";
// The length is given because the header's closing NUL counts; built from the pointer alone, the
// view would stop at 15 bytes.
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};
// How much of the file is looked at to say what it is.
constexpr size_t kSniff = 512;
constexpr size_t kShown = 24;

std::unexpected<Error> checkFail(std::string_view why) {
  return Fail(std::string(kPrefix) + std::string(why));
}

bool startsWithCaseless(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) {
                      // tolower is undefined for negative values, which bytes above 0x7f become
                      // where char is signed.
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

// What the first bytes of a file that isn't a database look like.
std::string lookOf(std::string_view head) {
  // The literal is split because "\xfd7" would be read as one longer hex escape.
  if (head.starts_with("\xfd"
                       "7zXZ"))
    return "an xz-compressed file";
  if (head.starts_with("\x1f\x8b")) return "a gzip-compressed file";
  // Only this copy is trimmed, so the fallback below quotes the file's real first bytes.
  std::string_view text = head;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' ||
                           text.front() == '\r' || text.front() == '\n')) {
    text.remove_prefix(1);
  }
  if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
  if (startsWithCaseless(text, "<!doctype html") ||
      startsWithCaseless(text, "<html")) {
    return "an HTML page";
  }
  return "beginning with " + Quote(head.substr(0, kShown));
}

}  // namespace

Result<void> CheckReceivedHeader(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return SysFail("stat " + path, errno);
  if (st.st_size == 0) {
    return checkFail("the received file is empty, not a package index");
  }
  Result<std::string> head = ReadFile(path, kSniff);
  if (!head) return std::unexpected(head.error());
  // A file shorter than 16 bytes fails here too. The size reported is the whole file's: a
  // 20000-byte page gives "20000 bytes, an HTML page", though only 512 were read.
  if (head->starts_with(kSqliteHeader)) return {};
  return checkFail("the received file is not an SQLite database: " +
                   std::to_string(st.st_size) + " bytes, " + lookOf(*head));
}

Result<void> CheckReceivedTable(const std::string& path) {
  Database db(path, OpenMode::kReadOnly);
  Result<bool> has_table = HasPackagesTable(db);
  if (!has_table) {
    return checkFail(
        "the received file is an SQLite database whose packages table "
        "can't be read: " +
        has_table.error().Message);
  }
  if (!*has_table) {
    return checkFail(
        "the received file is an SQLite database without a packages table");
  }
  // Reading a row shows damage that the table's mere existence doesn't. An empty table passes,
  // since only an error from Next is refused.
  Rows rows(db, "SELECT * FROM packages LIMIT 1", {});
  if (Result<bool> first = rows.Next(); !first) {
    return checkFail(
        "the received file is an SQLite database whose packages table "
        "can't be read: " +
        first.error().Message);
  }
  return {};
}

}  // namespace vorlets
