#include "repo/index_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <set>

#include "archive/mirror_list.h"
#include "archive/package_name.h"
#include "archive/sha256.h"
#include "archive/signature.h"
#include "base/mapped_file.h"
#include "base/quote.h"
#include "base/read_file.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/utc_time.h"
#include "net/url.h"
#include "repo/archive_check.h"
#include "store/index_freshness.h"
#include "store/sqlite.h"

namespace vorlets {
namespace {

struct CheckedRow {
  std::string Realname;
  std::vector<std::string> Dependencies;
  std::optional<uint64_t> Serial;
  std::optional<std::string> Family;
};

// "file:" URI of `path` with mode=ro, so the check never writes the index.
std::string readOnlyUri(const std::string& path) {
  return "file:" +
         PercentEncode(
             path,
             [](unsigned char c) { return c != '%' && c != '?' && c != '#'; }) +
         "?mode=ro";
}

bool isLowerHex64(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The first file name of the mirrors text, or the reason it can't be parsed.
Result<std::string> firstFileName(const std::string& mirrors) {
  std::vector<std::string> urls = MirrorUrls(mirrors);
  if (urls.empty()) return Fail("no URL");
  std::string first;
  for (const std::string& url : urls) {
    Result<std::string> file = UrlFileName(url);
    if (!file) return std::unexpected(file.error());
    if (first.empty()) first = *file;
  }
  return first;
}

void checkPool(const std::string& realname, const std::string& pool,
               const std::string& file, const std::string& hash,
               std::vector<std::string>& problems) {
  const std::string path = pool + "/" + file;
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    problems.push_back(realname + ": archive " + path + ": " +
                       ErrnoText(errno));
    return;
  }
  Result<std::string> got = Sha256HexOfFile(fd.Get(), path);
  if (!got) {
    problems.push_back(realname + ": " + got.error().Message);
  } else if (*got != hash) {
    problems.push_back(realname + ": archive " + path + " has SHA-256 " + *got +
                       ", the index says " + hash);
  } else if (Result<void> whole = CheckArchiveWhole(path); !whole) {
    // The archive the index vouches for: a client would fail to unpack it.
    problems.push_back(realname + ": archive " + whole.error().Message);
  }
}

constexpr int64_t kDay = int64_t{24} * 60 * 60;

// The contents of the signature file, or nullopt when there is none.
Result<std::optional<std::string>> readSignature(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) {
    if (errno == ENOENT) return std::optional<std::string>();
    return SysFail("open " + path, errno);
  }
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) return SysFail("stat " + path, errno);
  if (!S_ISREG(st.st_mode)) return Fail(path + ": not a regular file");
  // One byte more than a signature: a longer file is none.
  Result<std::string> bytes = ReadOpenFile(fd.Get(), path, kSignatureSize + 1);
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

// Each cycle once, as "a -> b -> a" starting at its smallest realname.
std::vector<std::string> findCycles(
    const std::map<std::string, std::vector<std::string>>& graph) {
  std::set<std::vector<std::string>> cycles;
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& n) {
    state[n] = 1;
    path.push_back(n);
    auto it = graph.find(n);
    if (it != graph.end()) {
      for (const std::string& dep : it->second) {
        if (!graph.contains(dep)) continue;
        int s = state[dep];
        if (s == 1) {
          auto from = std::find(path.begin(), path.end(), dep);
          std::vector<std::string> cycle(from, path.end());
          std::rotate(cycle.begin(),
                      std::min_element(cycle.begin(), cycle.end()),
                      cycle.end());
          cycles.insert(cycle);
        } else if (s == 0) {
          visit(dep);
        }
      }
    }
    path.pop_back();
    state[n] = 2;
  };
  for (const auto& [name, deps] : graph) {
    if (state[name] == 0) visit(name);
  }
  std::vector<std::string> lines;
  for (const std::vector<std::string>& cycle : cycles) {
    std::string line = "dependency cycle: ";
    for (const std::string& n : cycle) line += n + " -> ";
    lines.push_back(line + cycle.front());
  }
  return lines;
}

}  // namespace

Result<std::vector<std::string>> CheckIndex(
    const std::string& index, const std::optional<std::string>& pool) {
  struct stat st {};
  if (stat(index.c_str(), &st) != 0) return SysFail("open " + index, errno);
  Database db(readOnlyUri(index));
  std::vector<CheckedRow> rows;
  std::vector<std::string> problems;
  {
    Rows q(db,
           "SELECT realname, dependencies, mirrors, serial, hash, family "
           "FROM packages ORDER BY realname",
           {});
    for (;;) {
      auto more = q.Next();
      if (!more) return Fail(index + ": " + more.error().Message);
      if (!*more) break;
      Result<std::string> realname = q.Text(0);
      if (!realname) {
        problems.push_back("a row without realname: " +
                           realname.error().Message);
        continue;
      }
      CheckedRow row;
      row.Realname = *realname;
      const std::string& r = row.Realname;
      // A client refuses to install it: it names no directory of its own.
      if (Result<void> named = ValidatePackageName(r); !named) {
        problems.push_back(r + ": " + named.error().Message);
      }
      Result<std::optional<std::string>> deps = q.TextOrNull(1);
      Result<std::string> mirrors = q.Text(2);
      Result<uint64_t> serial = q.Uint64(3);
      Result<std::string> hash = q.Text(4);
      Result<std::optional<std::string>> family = q.TextOrNull(5);
      if (!deps) problems.push_back(r + ": " + deps.error().Message);
      if (!serial) problems.push_back(r + ": " + serial.error().Message);
      if (!family) problems.push_back(r + ": " + family.error().Message);
      if (!hash) {
        problems.push_back(r + ": " + hash.error().Message);
      } else if (!isLowerHex64(*hash)) {
        problems.push_back(r + ": hash " + Quote(*hash) +
                           " is not 64 lowercase hexadecimal characters");
      }
      std::optional<std::string> file;
      if (!mirrors) {
        problems.push_back(r + ": " + mirrors.error().Message);
      } else if (Result<std::string> f = firstFileName(*mirrors); !f) {
        problems.push_back(r + ": mirrors " + Quote(*mirrors) +
                           " can't be parsed: " + f.error().Message);
      } else {
        file = *f;
      }
      if (pool && file && hash) checkPool(r, *pool, *file, *hash, problems);
      if (deps && *deps) row.Dependencies = SplitFields(**deps);
      if (serial) row.Serial = *serial;
      if (family) row.Family = *family;
      rows.push_back(std::move(row));
    }
  }

  std::map<std::string, std::vector<std::string>> graph;
  std::map<std::string, int> count;
  for (const CheckedRow& row : rows) {
    if (++count[row.Realname] == 2) {
      problems.push_back(row.Realname + ": held by more than one row");
    }
    graph.emplace(row.Realname, row.Dependencies);
  }
  for (const CheckedRow& row : rows) {
    for (const std::string& dep : row.Dependencies) {
      if (!graph.contains(dep)) {
        problems.push_back(row.Realname + ": dependency " + dep +
                           " is not in the index");
      }
    }
  }
  std::map<std::pair<std::string, uint64_t>, std::vector<std::string>> serials;
  for (const CheckedRow& row : rows) {
    if (row.Serial && row.Family) {
      serials[{*row.Family, *row.Serial}].push_back(row.Realname);
    }
  }
  for (const auto& [key, names] : serials) {
    if (names.size() < 2) continue;
    std::string line;
    for (const std::string& n : names) line += (line.empty() ? "" : ", ") + n;
    problems.push_back(line + ": family " + key.first + " has serial " +
                       std::to_string(key.second) + " more than once");
  }
  for (std::string& line : findCycles(graph)) problems.push_back(line);
  return problems;
}

Result<std::vector<std::string>> CheckIndexSignature(const std::string& index,
                                                     const std::string& key,
                                                     int64_t now) {
  Result<Ed25519Key> pub = ReadPublicKey(key);
  if (!pub) return std::unexpected(pub.error());
  std::vector<std::string> problems;
  const std::string sig_path = index + ".sig";
  Result<std::optional<std::string>> sig = readSignature(sig_path);
  if (!sig) return std::unexpected(sig.error());
  if (!*sig) {
    problems.push_back(sig_path + ": missing: the index is not signed");
  } else {
    Result<MappedFile> bytes = MappedFile::Open(index);
    if (!bytes) return std::unexpected(bytes.error());
    if (!VerifyBytes(*pub, bytes->Bytes(), **sig)) {
      problems.push_back(sig_path + ": does not verify " + index + " under " +
                         key + " (stale, or made with another key)");
    }
  }
  Database db(readOnlyUri(index));
  Result<std::optional<IndexFreshness>> fresh = ReadIndexFreshness(db);
  if (!fresh || !*fresh) {
    problems.push_back(
        index + ": records no generation (" +
        (fresh ? std::string("no repository table") : fresh.error().Message) +
        ")");
    return problems;
  }
  const IndexFreshness& stamp = **fresh;
  if (stamp.Generated > now && stamp.Generated - now > kGeneratedClockSkew) {
    problems.push_back(index + ": generated at " + UtcIso8601(stamp.Generated) +
                       ", more than a day ahead of this machine's clock");
  }
  if (stamp.ValidUntil) {
    const int64_t until = *stamp.ValidUntil;
    if (now > until) {
      problems.push_back(index + ": expired at " + UtcIso8601(until));
    } else if (until - now < kDay) {
      problems.push_back(index + ": expires at " + UtcIso8601(until) +
                         ", within a day");
    }
  }
  return problems;
}

}  // namespace vorlets
