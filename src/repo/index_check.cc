#include "repo/index_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "archive/mirror_list.h"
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

// What the checks across rows need of a row; the other columns are checked
// as they are read and not kept.
struct CheckedRow {
  std::string Realname;
  std::string Dependencies;  // the column's text, empty for NULL
};

// A row that names both its family and its serial.
struct FamilySerial {
  std::string Family;
  uint64_t Serial = 0;
  uint32_t Row = 0;
};

// The realnames of the index, each once, numbered in their sorted order,
// with the dependency edges between them.
struct Graph {
  std::vector<uint32_t> FirstRow;  // id -> the first row of that realname
  std::vector<uint32_t> Start;     // id -> its first edge in To (size + 1)
  std::vector<uint32_t> To;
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

// Each cycle met by a depth-first walk from every realname in sorted order,
// each dependency in its order (a back edge closes one), once, as its ids
// starting at its smallest. The walk keeps its own stack, so a chain of any
// depth is walked.
std::set<std::vector<uint32_t>> findCycles(const Graph& graph) {
  const size_t n = graph.FirstRow.size();
  std::set<std::vector<uint32_t>> cycles;
  enum : uint8_t { kUnseen, kOnPath, kDone };
  std::vector<uint8_t> state(n, kUnseen);
  std::vector<uint32_t> depth(n, 0);  // where on the path, while on it
  struct Step {
    uint32_t Node;
    uint32_t Edge;  // the next edge of Node to follow
  };
  std::vector<Step> path;
  const auto enter = [&](uint32_t node) {
    state[node] = kOnPath;
    depth[node] = static_cast<uint32_t>(path.size());
    path.push_back({node, graph.Start[node]});
  };
  for (uint32_t root = 0; root < n; ++root) {
    if (state[root] != kUnseen) continue;
    enter(root);
    while (!path.empty()) {
      Step& top = path.back();
      if (top.Edge == graph.Start[top.Node + 1]) {
        state[top.Node] = kDone;
        path.pop_back();
        continue;
      }
      const uint32_t dep = graph.To[top.Edge++];
      if (state[dep] == kOnPath) {
        std::vector<uint32_t> cycle;
        cycle.reserve(path.size() - depth[dep]);
        for (size_t i = depth[dep]; i < path.size(); ++i)
          cycle.push_back(path[i].Node);
        std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end()),
                    cycle.end());
        cycles.insert(std::move(cycle));
      } else if (state[dep] == kUnseen) {
        enter(dep);
      }
    }
  }
  return cycles;
}

// The id of `name` among the sorted realnames, or nullopt.
std::optional<uint32_t> findId(const std::vector<CheckedRow>& rows,
                               const std::vector<uint32_t>& first_row,
                               std::string_view name) {
  auto it = std::lower_bound(
      first_row.begin(), first_row.end(), name,
      [&](uint32_t row, std::string_view n) { return rows[row].Realname < n; });
  if (it == first_row.end() || rows[*it].Realname != name) return std::nullopt;
  return static_cast<uint32_t>(it - first_row.begin());
}

// Numbers the realnames and builds the graph of the first row of each (as
// clients read a realname held twice); reports a realname held by several
// rows, then each dependency that names no realname, in the rows' order.
Graph buildGraph(const std::vector<CheckedRow>& rows,
                 std::vector<std::string>& problems) {
  std::vector<uint32_t> order(rows.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Rows of one realname stay in the rows' order, the first one first.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    int c = rows[a].Realname.compare(rows[b].Realname);
    return c != 0 ? c < 0 : a < b;
  });
  Graph graph;
  std::vector<uint32_t> id_of(rows.size());
  for (uint32_t row : order) {
    if (graph.FirstRow.empty() ||
        rows[graph.FirstRow.back()].Realname != rows[row].Realname) {
      graph.FirstRow.push_back(row);
    }
    id_of[row] = static_cast<uint32_t>(graph.FirstRow.size() - 1);
  }
  order = {};
  std::vector<uint8_t> seen(graph.FirstRow.size(), 0);
  for (uint32_t row = 0; row < rows.size(); ++row) {
    uint8_t& times = seen[id_of[row]];
    if (times == 2) continue;
    if (++times == 2) {
      problems.push_back(rows[row].Realname + ": held by more than one row");
    }
  }
  seen = {};

  // The edges of each realname's first row, gathered in the rows' order,
  // then laid out by source.
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  for (uint32_t row = 0; row < rows.size(); ++row) {
    const bool first = graph.FirstRow[id_of[row]] == row;
    for (const std::string& dep : SplitFields(rows[row].Dependencies)) {
      std::optional<uint32_t> to = findId(rows, graph.FirstRow, dep);
      if (!to) {
        problems.push_back(rows[row].Realname + ": dependency " + dep +
                           " is not in the index");
      } else if (first) {
        edges.emplace_back(id_of[row], *to);
      }
    }
  }
  graph.Start.assign(graph.FirstRow.size() + 1, 0);
  for (const auto& [from, to] : edges) ++graph.Start[from + 1];
  for (size_t i = 1; i < graph.Start.size(); ++i)
    graph.Start[i] += graph.Start[i - 1];
  graph.To.resize(edges.size());
  std::vector<uint32_t> next(graph.Start.begin(), graph.Start.end() - 1);
  for (const auto& [from, to] : edges) graph.To[next[from]++] = to;
  return graph;
}

}  // namespace

Result<std::vector<std::string>> CheckIndex(
    const std::string& index, const std::optional<std::string>& pool) {
  struct stat st {};
  if (stat(index.c_str(), &st) != 0) return SysFail("open " + index, errno);
  Database db(readOnlyUri(index));
  std::vector<CheckedRow> rows;
  std::vector<FamilySerial> serials;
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
      if (deps && *deps) row.Dependencies = std::move(**deps);
      if (serial && family && *family) {
        serials.push_back(
            {std::move(**family), *serial, static_cast<uint32_t>(rows.size())});
      }
      rows.push_back(std::move(row));
    }
  }

  const Graph graph = buildGraph(rows, problems);
  // The realnames of one family and serial in the rows' order.
  std::sort(serials.begin(), serials.end(),
            [](const FamilySerial& a, const FamilySerial& b) {
              return std::tie(a.Family, a.Serial, a.Row) <
                     std::tie(b.Family, b.Serial, b.Row);
            });
  for (size_t i = 0; i < serials.size();) {
    size_t end = i + 1;
    while (end < serials.size() && serials[end].Family == serials[i].Family &&
           serials[end].Serial == serials[i].Serial) {
      ++end;
    }
    if (end - i >= 2) {
      std::string line;
      for (size_t k = i; k < end; ++k)
        line += (k == i ? "" : ", ") + rows[serials[k].Row].Realname;
      problems.push_back(line + ": family " + serials[i].Family +
                         " has serial " + std::to_string(serials[i].Serial) +
                         " more than once");
    }
    i = end;
  }
  for (const std::vector<uint32_t>& cycle : findCycles(graph)) {
    std::string line = "dependency cycle: ";
    for (uint32_t id : cycle)
      line += rows[graph.FirstRow[id]].Realname + " -> ";
    problems.push_back(line + rows[graph.FirstRow[cycle.front()]].Realname);
  }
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
  if (!fresh) return Fail(index + ": " + fresh.error().Message);
  if (*fresh && (*fresh)->ValidUntil) {
    const int64_t until = *(*fresh)->ValidUntil;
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
