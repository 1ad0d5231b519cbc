// `plan`: the client's own install plan, read-only, with where each archive
// would come from and what the run would take.
#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "archive/mirror_list.h"
#include "archive/xz_index.h"
#include "base/free_space.h"
#include "base/unique_fd.h"
#include "net/url.h"
#include "pkg/hand_off.h"
#include "pkg/install_plan.h"
#include "pkg/package_cache.h"
#include "query/commands.h"
#include "store/installed_registry.h"
#include "store/package_index.h"

namespace vorlets {
namespace {

// What one turn of the plan would do, as shown.
struct ShownTurn {
  // install, already installed, upgrade, cycle skipped
  std::string Action = {};
  std::string Realname = {};
  std::string Version = {};
  std::string From = {};  // upgrade: the installed build it replaces
  std::vector<std::string> Chain = {};
  // An archive's turn: the first source the run tries.
  bool Fetch = false;
  // CachePath is set only together with this. Size and Unpacked may still be empty when it is
  // true, if the archive's index couldn't be read.
  bool Cached = false;
  std::string File = {};
  std::string Url = {};
  std::string CachePath = {};
  std::optional<uint64_t> Size = {};      // of the cached archive
  std::optional<uint64_t> Unpacked = {};  // its uncompressed size
  std::vector<std::string> Urls = {};
};

// Summed over the fetch turns alone, so Downloads + Cached is their number. UnpackUnknown overlaps
// with both: it counts the downloads and also the cached archives without a readable index. An
// empty free-space value means it couldn't be found out.
struct Totals {
  size_t Downloads = 0;
  size_t Cached = 0;
  uint64_t UnpackBytes = 0;
  size_t UnpackUnknown = 0;
  std::optional<uint64_t> FreeRoot;
  std::optional<uint64_t> FreeCache;
};

// The uncompressed size of the xz archive at `path`, from its index.
std::optional<uint64_t> unpackedSize(const std::string& path, uint64_t* size) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the S_ISREG check
  // below then turns such a file away.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) return std::nullopt;
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  *size = static_cast<uint64_t>(st.st_size);
  // The xz index records the uncompressed sizes, so nothing is unpacked to get the total. `*size`
  // is already set at this point even if this read fails, so the caller goes by the returned
  // value.
  Result<XzIndex> index = ReadXzIndex(fd.Get(), st.st_size);
  if (!index) return std::nullopt;
  return lzma_index_uncompressed_size(index->get());
}

// Fills a fetch turn from its first URL alone: that URL gives the file name, and the file name
// decides whether the cache can serve it. With no URL, or one without a file name, File stays
// empty, the cache isn't asked and the turn counts as a download.
ShownTurn showFetch(const Request& r, Database& index, const PlanTurn& turn,
                    const std::optional<UpgradeTarget>& upgrade) {
  ShownTurn shown{.Action = "install", .Realname = turn.Realname};
  // Only the turn of the upgrade's target is shown as an upgrade; the dependencies fetched along
  // with it keep the action "install".
  if (upgrade && turn.Realname == upgrade->Realname) {
    shown.Action = "upgrade";
    shown.From = upgrade->InstalledRealname;
  }
  shown.Version = IndexVersion(index, turn.Realname).value_or("");
  shown.Fetch = true;
  shown.Urls = turn.Urls;
  shown.Url = turn.Urls.empty() ? "" : turn.Urls.front();
  shown.File = UrlFileName(shown.Url).value_or("");
  if (!shown.File.empty() && CheckDownloaded(r.Where, shown.File)) {
    shown.Cached = true;
    shown.CachePath = CachePath(r.Where, shown.File);
    uint64_t size = 0;
    shown.Unpacked = unpackedSize(shown.CachePath, &size);
    // The size is kept only when the index could be read, so the text line of a cached archive
    // with an unreadable index ends at its path.
    if (shown.Unpacked) shown.Size = size;
  }
  return shown;
}

std::string bytes(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string archives(size_t n) {
  return std::to_string(n) + (n == 1 ? " archive" : " archives");
}

// One line a turn, its columns separated by tabs, then the totals. The columns after the realname
// depend on the turn: a skipped cycle gives its chain, a fetch its version and source, an
// installed package nothing.
void writeText(const Request& r, const std::vector<ShownTurn>& turns,
               const Totals& t) {
  for (const ShownTurn& s : turns) {
    if (s.Action == "cycle skipped") {
      r.Out << s.Action << "\t" << s.Realname << "\tcircular dependency: ";
      // The turn's own realname closes the printed chain: a Chain of a, b with Realname a comes
      // out as "a -> b -> a".
      for (const std::string& link : s.Chain) r.Out << link << " -> ";
      r.Out << s.Realname << "\n";
      continue;
    }
    r.Out << (s.Action == "upgrade" ? "upgrade from " + s.From : s.Action)
          << "\t" << s.Realname;
    if (s.Fetch) {
      r.Out << "\t" << s.Version << "\t";
      if (s.Cached) {
        r.Out << "cached\t" << s.CachePath;
        if (s.Size) r.Out << "\t" << bytes(*s.Size);
      } else {
        r.Out << "download\t" << s.Url << "\tsize unknown";
      }
    }
    r.Out << "\n";
  }
  r.Out << "to download: " << archives(t.Downloads)
        << (t.Downloads > 0 ? ", size unknown" : "") << "\n";
  r.Out << "to unpack: " << bytes(t.UnpackBytes);
  if (t.UnpackUnknown > 0) {
    r.Out << ", and " << archives(t.UnpackUnknown) << " of unknown size";
  }
  r.Out << "\n";
  auto free = [&](const std::string& dir, const std::optional<uint64_t>& n) {
    r.Out << "free space in " << dir << ": "
          << (n ? bytes(*n) : std::string("unknown")) << "\n";
  };
  free(r.Where.PackageRoot, t.FreeRoot);
  free(r.Where.CacheDir, t.FreeCache);
}

// Null keeps "not known" apart from a real 0.
Json optionalJson(const std::optional<uint64_t>& n) {
  return n ? Json(*n) : Json(nullptr);
}

void writeJson(const Request& r, const std::string& command,
               const std::string& requested,
               const std::vector<ShownTurn>& turns, const Totals& t) {
  Json doc = Json::object();
  doc["command"] = command;
  doc["realname"] = requested;
  Json list = Json::array();
  for (const ShownTurn& s : turns) {
    Json o = Json::object();
    o["action"] = s.Action;
    o["realname"] = s.Realname;
    if (s.Action == "upgrade") o["from"] = s.From;
    if (s.Action == "cycle skipped") o["chain"] = s.Chain;
    if (s.Fetch) {
      o["version"] = s.Version;
      o["source"] = s.Cached ? "cached" : "download";
      o["file"] = s.File;
      o["url"] = s.Url;
      o["urls"] = s.Urls;
      if (s.Cached) o["path"] = s.CachePath;
      o["size"] = optionalJson(s.Size);
      o["unpacked"] = optionalJson(s.Unpacked);
    }
    list.push_back(std::move(o));
  }
  doc["turns"] = std::move(list);
  Json totals = Json::object();
  totals["download_archives"] = t.Downloads;
  // Null even when there is nothing to download, since no turn learns the size of an archive that
  // isn't in the cache.
  totals["download_bytes"] = nullptr;
  totals["cached_archives"] = t.Cached;
  totals["unpack_bytes"] = t.UnpackBytes;
  totals["unpack_unknown_archives"] = t.UnpackUnknown;
  totals["free_package_root"] = optionalJson(t.FreeRoot);
  totals["free_cache"] = optionalJson(t.FreeCache);
  doc["totals"] = std::move(totals);
  WriteJson(r, doc);
}

// Collects all turns and totals before it writes anything, so a plan that ends in a failure gives
// only the message and no partial answer. `upgrade` is empty for an install; when set, it changes
// the action of the target's turn and the command named in the JSON.
int showPlan(const Request& r, Database& index, Database& registry,
             const std::string& realname,
             const std::optional<UpgradeTarget>& upgrade) {
  const InstallPlan plan =
      PlanInstall(PlanSources{index, registry}, false, realname);
  std::vector<ShownTurn> turns;
  Totals totals;
  for (const PlanTurn& turn : plan.Turns) {
    switch (turn.Kind) {
      case TurnKind::kNoIndex:
        break;
      case TurnKind::kEnd:
        return Trouble(r, turn.Failure.Message);
      case TurnKind::kAlreadyInstalled:
      case TurnKind::kConflict:
        turns.push_back(
            {.Action = "already installed", .Realname = turn.Realname});
        break;
      case TurnKind::kCycle:
        turns.push_back({.Action = "cycle skipped",
                         .Realname = turn.Realname,
                         .Chain = turn.Chain});
        break;
      case TurnKind::kFetch: {
        ShownTurn shown = showFetch(r, index, turn, upgrade);
        if (shown.Cached) {
          ++totals.Cached;
        } else {
          ++totals.Downloads;
        }
        // Two cached archives of 100 and 250 bytes unpacked plus one download give UnpackBytes 350
        // and UnpackUnknown 1, shown as "350 bytes, and 1 archive of unknown size".
        if (shown.Unpacked) {
          totals.UnpackBytes += *shown.Unpacked;
        } else {
          ++totals.UnpackUnknown;
        }
        turns.push_back(std::move(shown));
        break;
      }
    }
  }
  // A failed look-up isn't trouble: the total stays empty and is shown as "unknown", or null in
  // JSON.
  if (Result<uint64_t> n = FreeBytes(r.Where.PackageRoot)) totals.FreeRoot = *n;
  if (Result<uint64_t> n = FreeBytes(r.Where.CacheDir)) totals.FreeCache = *n;
  if (r.AsJson) {
    writeJson(r, upgrade ? "upgrade" : "install", realname, turns, totals);
  } else {
    writeText(r, turns, totals);
  }
  return kMatch;
}

// Several builds of one name: listed as install lists them, nothing planned.
int listCandidates(const Request& r, const std::string& name,
                   const std::vector<Quer1>& builds) {
  if (r.AsJson) {
    Json doc = Json::object();
    doc["command"] = "install";
    doc["name"] = name;
    Json list = Json::array();
    for (const Quer1& b : builds) {
      list.push_back({{"realname", b.Realname},
                      {"version", b.Version},
                      {"description", b.Description}});
    }
    doc["candidates"] = std::move(list);
    WriteJson(r, doc);
    return kNoMatch;
  }
  r.Out << "Found " << builds.size() << " versions of " << name << "\n";
  for (size_t i = 0; i < builds.size(); ++i) {
    r.Out << "[" << i << "] " << builds[i].Realname << " : "
          << builds[i].Version << "\n " << builds[i].Description << "\n";
  }
  r.Out << "plan one of them by its realname\n";
  return kNoMatch;
}

// An exact realname wins over a package name, so a string that is both is planned as the realname.
// Otherwise the name must lead to exactly one build: none gives a no-match answer, several give
// the list to choose from.
int planInstall(const Request& r, Database& index, Database& registry) {
  const std::string& name = r.Second;
  Result<bool> is_realname = IndexHasRealname(index, name);
  if (!is_realname) return Trouble(r, is_realname.error().Message);
  if (*is_realname) return showPlan(r, index, registry, name, std::nullopt);
  Result<std::vector<Quer1>> builds = IndexBuildsNamed(index, name);
  if (!builds) return Trouble(r, builds.error().Message);
  if (builds->empty()) {
    if (r.AsJson) {
      WriteJson(r, Json::object({{"command", "install"},
                                 {"name", name},
                                 {"candidates", Json::array()}}));
    } else {
      r.Out << "can't find any results for " << name << "\n";
    }
    return kNoMatch;
  }
  if (builds->size() > 1) return listCandidates(r, name, *builds);
  return showPlan(r, index, registry, builds->front().Realname, std::nullopt);
}

// Goes from the installed realname to its family, and from there to the family's top build in the
// index, which is what gets planned. The installed realname is carried along only to be shown as
// the build being replaced.
int planUpgrade(const Request& r, Database& index, Database& registry) {
  const std::string& realname = r.Second;
  Result<std::string> family = InstalledFamily(registry, realname);
  if (!family) return Trouble(r, realname + " is not installed");
  Result<std::string> target = IndexTopRealname(index, *family);
  if (!target) {
    return Trouble(r, "the index holds no build of " + *family + ": " +
                          target.error().Message);
  }
  // Already the top build: the answer has no turns and the status is kNoMatch, so a script can
  // tell it from an upgrade that would do something.
  if (*target == realname) {
    if (r.AsJson) {
      WriteJson(r, Json::object({{"command", "upgrade"},
                                 {"realname", realname},
                                 {"turns", Json::array()}}));
    } else {
      r.Out << realname << " is up to date!\n";
    }
    return kNoMatch;
  }
  Result<uint64_t> serial = IndexTopSerial(index, *family);
  if (!serial) return Trouble(r, serial.error().Message);
  return showPlan(r, index, registry, *target,
                  UpgradeTarget{*target, realname, *serial});
}

}  // namespace

// Operand holds the word after `plan` and Second the package. The word is checked before any
// database is opened, so a wrong one is reported even when there is no index.
int Plan(const Request& r) {
  if (r.Operand != "install" && r.Operand != "upgrade") {
    return Trouble(r, "plan: install or upgrade, not " + r.Operand);
  }
  Result<Database> index = OpenIndexForQuery(r.Where);
  if (!index) return Trouble(r, index.error().Message);
  // Read-only: a registry that doesn't exist yet fails every look-up, and
  // nothing counts as installed.
  Database registry(r.Where.InstalledPath(), OpenMode::kReadOnly);
  return r.Operand == "install" ? planInstall(r, *index, registry)
                                : planUpgrade(r, *index, registry);
}

}  // namespace vorlets
