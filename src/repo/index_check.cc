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

// Texts laid end to end, each found by its number: a large index costs
// its bytes and an offset per text, not a string object each.
struct TextList {
  std::string Bytes;
  std::vector<size_t> Ends;

  void Add(std::string_view text) {
    Bytes += text;
    Ends.push_back(Bytes.size());
  }
  std::string_view At(size_t i) const {
    const size_t begin = i == 0 ? 0 : Ends[i - 1];
    return std::string_view(Bytes).substr(begin, Ends[i] - begin);
  }
  size_t Size() const { return Ends.size(); }
};

// What the checks across rows need of the rows (the other columns are
// checked as they are read and not kept): row i's realname and the text of
// its dependencies (empty for NULL).
struct CheckedRows {
  TextList Realnames;
  TextList Dependencies;
};

// A row that names both its family and its serial.
struct FamilySerial {
  uint32_t Family = 0;  // in the list of families
  uint32_t Row = 0;
  uint64_t Serial = 0;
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
  // In a URI "%" starts an escape, "?" the query and "#" the fragment, so these three are encoded:
  // "a?b.db" becomes "file:a%3Fb.db?mode=ro". Left bare, the "?" would cut the path short at "a".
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
  // Goes through the whole list although only the first name is kept, so one malformed URL in any
  // place fails the row's mirrors.
  for (const std::string& url : urls) {
    Result<std::string> file = UrlFileName(url);
    if (!file) return std::unexpected(file.error());
    if (first.empty()) first = *file;
  }
  return first;
}

// Adds at most one line per archive. The tests run in order of dependence: the file opens, its
// hash matches, and only then is it decoded whole, so no decode is spent on a file other than the
// one the index describes.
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
  // Without O_NONBLOCK, opening a FIFO under this name would wait for a writer. With it the open
  // returns, and the file type test below turns the FIFO down.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) {
    // Only a missing file counts as unsigned. Other failures, such as denied permission, are
    // errors, since they don't tell whether a signature exists.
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
std::optional<uint32_t> findId(const TextList& realnames,
                               const std::vector<uint32_t>& first_row,
                               std::string_view name) {
  auto it = std::lower_bound(
      first_row.begin(), first_row.end(), name,
      [&](uint32_t row, std::string_view n) { return realnames.At(row) < n; });
  if (it == first_row.end() || realnames.At(*it) != name) return std::nullopt;
  return static_cast<uint32_t>(it - first_row.begin());
}

// Numbers the realnames and builds the graph of the first row of each (as
// clients read a realname held twice); reports a realname held by several
// rows, then each dependency that names no realname, in the rows' order.
Graph buildGraph(const CheckedRows& rows, std::vector<std::string>& problems) {
  const TextList& names = rows.Realnames;
  const uint32_t count = static_cast<uint32_t>(names.Size());
  std::vector<uint32_t> order(count);
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Rows of one realname stay in the rows' order, the first one first.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    int c = names.At(a).compare(names.At(b));
    return c != 0 ? c < 0 : a < b;
  });
  Graph graph;
  std::vector<uint32_t> id_of(count);
  for (uint32_t row : order) {
    if (graph.FirstRow.empty() ||
        names.At(graph.FirstRow.back()) != names.At(row)) {
      graph.FirstRow.push_back(row);
    }
    id_of[row] = static_cast<uint32_t>(graph.FirstRow.size() - 1);
  }
  order = {};
  std::vector<uint8_t> seen(graph.FirstRow.size(), 0);
  for (uint32_t row = 0; row < count; ++row) {
    uint8_t& times = seen[id_of[row]];
    if (times == 2) continue;
    if (++times == 2) {
      problems.push_back(std::string(names.At(row)) +
                         ": held by more than one row");
    }
  }
  seen = {};

  // The edges of each realname's first row, gathered in the rows' order,
  // then laid out by source.
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  for (uint32_t row = 0; row < count; ++row) {
    const bool first = graph.FirstRow[id_of[row]] == row;
    for (const std::string& dep : SplitFields(rows.Dependencies.At(row))) {
      std::optional<uint32_t> to = findId(names, graph.FirstRow, dep);
      if (!to) {
        problems.push_back(std::string(names.At(row)) + ": dependency " + dep +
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
  CheckedRows rows;
  TextList families;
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
      const std::string& r = *realname;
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
      if (serial && family && *family) {
        families.Add(**family);
        serials.push_back({static_cast<uint32_t>(families.Size() - 1),
                           static_cast<uint32_t>(rows.Realnames.Size()),
                           *serial});
      }
      rows.Realnames.Add(r);
      rows.Dependencies.Add(deps && *deps ? std::string_view(**deps) : "");
    }
  }

  const Graph graph = buildGraph(rows, problems);
  const TextList& names = rows.Realnames;
  // The realnames of one family and serial in the rows' order.
  const auto key = [&](const FamilySerial& f) {
    return std::make_tuple(families.At(f.Family), f.Serial, f.Row);
  };
  std::sort(serials.begin(), serials.end(),
            [&](const FamilySerial& a, const FamilySerial& b) {
              return key(a) < key(b);
            });
  for (size_t i = 0; i < serials.size();) {
    const std::string_view family = families.At(serials[i].Family);
    size_t end = i + 1;
    while (end < serials.size() && families.At(serials[end].Family) == family &&
           serials[end].Serial == serials[i].Serial) {
      ++end;
    }
    if (end - i >= 2) {
      std::string line;
      for (size_t k = i; k < end; ++k) {
        if (k > i) line += ", ";
        line += names.At(serials[k].Row);
      }
      problems.push_back(line + ": family " + std::string(family) +
                         " has serial " + std::to_string(serials[i].Serial) +
                         " more than once");
    }
    i = end;
  }
  for (const std::vector<uint32_t>& cycle : findCycles(graph)) {
    std::string line = "dependency cycle: ";
    for (uint32_t id : cycle) {
      line += names.At(graph.FirstRow[id]);
      line += " -> ";
    }
    line += names.At(graph.FirstRow[cycle.front()]);
    problems.push_back(std::move(line));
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
