// Install resolution: one realname to an installed package, its
// dependencies first. Sources are tried in the order cache, LAN peers,
// mirrors; every archive passes Validate before the installer or the
// upgrader sees it.
#include "pkg/resolve.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include "archive/mirror_list.h"
#include "archive/package_name.h"
#include "archive/package_reader.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/print.h"
#include "base/text.h"
#include "net/lan_discovery.h"
#include "net/url.h"
#include "pkg/download.h"
#include "pkg/package_cache.h"
#include "pkg/peer_attempts.h"
#include "pkg/road_ahead.h"
#include "store/installed_registry.h"
#include "store/package_index.h"

namespace vorlets {
namespace {

// The realnames whose QueryInstall is running, outermost first, each with
// how far its dependency list has been taken up: a dependency already on
// this chain is a cycle.
std::vector<ChainLink>& resolutionChain() {
  static std::vector<ChainLink> chain;
  return chain;
}

struct ChainEntry {
  explicit ChainEntry(const std::string& realname) {
    resolutionChain().push_back({realname, 0});
  }
  ~ChainEntry() { resolutionChain().pop_back(); }
  ChainEntry(const ChainEntry&) = delete;
  ChainEntry& operator=(const ChainEntry&) = delete;
};

// "circular dependency: a -> b -> a" when `dep` is on the chain.
bool reportCycle(const std::string& dep) {
  const auto& chain = resolutionChain();
  auto first =
      std::find_if(chain.begin(), chain.end(),
                   [&](const ChainLink& l) { return l.Realname == dep; });
  if (first == chain.end()) return false;
  std::string line = "circular dependency: ";
  for (auto it = first; it != chain.end(); ++it) line += it->Realname + " -> ";
  line += dep;
  PrintLine(line);
  return true;
}

// What one run has learnt about the LAN: the peers it tried, and the
// answers of its one discovery window, kept per file name until the road
// reaches that file.
struct LanRound {
  PeerAttempts Peers;
  bool Asked = false;
  std::map<std::string, LanFindings> Kept;
};

LanRound& lanRound() {
  static LanRound round;
  return round;
}

bool& askEachTurn() {
  static bool each = false;
  return each;
}

// The peers that announce `file`, at the road's turn for it. The first
// question of the run asks at once for every file the rest of the road will
// want from outside, and waits; a later turn takes what that window heard
// for its file. A file the walk ahead did not foresee is asked for alone.
Result<std::vector<Peer>> peersAtTurn(
    const InstallRun& run, const std::string& file,
    const std::vector<std::string>& later_urls) {
  LanRound& round = lanRound();
  if (askEachTurn()) return AskLAN(file);
  if (!round.Asked) {
    round.Asked = true;
    return AskLANAhead(
        FilesAhead(run.Where, resolutionChain(), file, later_urls), round.Kept);
  }
  if (auto kept = round.Kept.find(file); kept != round.Kept.end()) {
    return ReplayLAN(kept->second);
  }
  return AskLAN(file);
}

// A machine of the LAN answers in a second when it is up: a peer that
// takes longer to accept a connection is a failed source.
constexpr HttpOptions kPeerOptions{.ConnectTimeoutSeconds = 3};

// A URL without a file name can't be requested either: it ends the run.
Result<std::string> fileNameOf(const std::string& url) {
  Result<std::string> file = UrlFileName(url);
  if (!file) return FailPanic(kNoConnection);
  return file;
}

// Characters that may stand in a URL path as themselves; everything else of
// a file name is percent-encoded so that it can't end the path early.
bool isPathSafe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
         c == '~' || c == '+' || c == ',' || c == '=' || c == '@' || c == ':';
}

// A peer's announced port must be one a URL can hold: a bad answer from the
// LAN makes that peer a failed source, never a reason to end the run.
bool hasUsablePort(const Peer& peer) {
  if (peer.Port >= 1 && peer.Port <= 65535) return true;
  LogLine("invalid port " + std::to_string(peer.Port) + " announced by " +
          peer.IP);
  return false;
}

std::string peerUrl(const Peer& peer, const std::string& file) {
  return "http://" + peer.IP + ":" + std::to_string(peer.Port) + "/" +
         PercentEncode(file, isPathSafe);
}

constexpr InstallOutcome kInstalled{.AllInstalled = true};
constexpr InstallOutcome kNotInstalled{.AllInstalled = false};

// The outcome of a hand-off that didn't end the run.
Result<InstallOutcome> outcomeOf(const Result<void>& r) {
  if (r) return kInstalled;
  if (EndsRun(r.error())) return std::unexpected(r.error());
  return kNotInstalled;
}

// A validated archive from the cache, with its decoding started: an
// upgrader failure ends the run (a fatal exit), an installer failure is
// logged.
Result<InstallOutcome> handOffCacheHit(const InstallRun& run,
                                       const std::string& file,
                                       const std::string& realname,
                                       uint64_t serial,
                                       std::unique_ptr<PackageReader> ahead) {
  Result<void> r = HandOffArchive(run, CachePath(run.Where, file), realname,
                                  serial, std::move(ahead));
  if (r || EndsRun(r.error())) return outcomeOf(r);
  if (IsUpgradeHandOff(run, realname)) return FailExit(r.error().Message);
  LogLine(r.error().Message);
  return kNotInstalled;
}

// What the source loop prints at its steps: the index entry with one URL and
// the one with a mirror list say different things.
struct SourceTexts {
  std::string_view Checking;    // before the cache test
  bool CheckingNamesFile;       // the file name follows `Checking`
  std::string_view AskingLan;   // before the LAN question
  std::string_view PeerFailed;  // after each peer that failed
  bool LogsPeerFailure;         // a failed download's message is logged first
  bool AnnouncesMirror;         // "Downloading from URL" before the mirror
};

constexpr SourceTexts kSingleUrlTexts{
    .Checking = "Checking if the package exists\n",
    .CheckingNamesFile = false,
    .AskingLan = "Asking in LAN for the package\n",
    .PeerFailed = "Download failed!\n",
    .LogsPeerFailure = true,
    .AnnouncesMirror = false,
};
constexpr SourceTexts kMirrorListTexts{
    .Checking = "Checking for ",
    .CheckingNamesFile = true,
    .AskingLan = "Checking for package in LAN\n",
    .PeerFailed = "Failed!\n",
    .LogsPeerFailure = false,
    .AnnouncesMirror = true,
};

// Tries each URL in turn: the cache (an invalid cached archive moves on to
// the next URL), the LAN peers that have the file, then the mirror itself.
// The first archive that downloads and validates is handed on. A mirror
// that can't be reached at all ends the run when it is the last one; so
// does every failure on the way that ends the run. When no source delivered
// the archive isn't installed.
Result<InstallOutcome> trySources(const InstallRun& run,
                                  const std::vector<std::string>& urls,
                                  const std::string& realname, uint64_t serial,
                                  const SourceTexts& texts) {
  for (size_t i = 0; i < urls.size(); ++i) {
    const std::string& url = urls[i];
    Result<std::string> named = fileNameOf(url);
    if (!named) return std::unexpected(named.error());
    const std::string& file = *named;
    std::string checking(texts.Checking);
    if (texts.CheckingNamesFile) checking += file;
    Print(checking);
    if (CheckDownloaded(run.Where, file)) {
      // The decoder runs ahead, in memory, while the whole file is hashed;
      // nothing it decodes is read before the hash has matched.
      std::unique_ptr<PackageReader> ahead =
          OpenDecodingAhead(CachePath(run.Where, file));
      if (Result<void> valid = Validate(run.Where, file, realname); !valid) {
        if (EndsRun(valid.error())) return std::unexpected(valid.error());
        continue;
      }
      return handOffCacheHit(run, file, realname, serial, std::move(ahead));
    }
    Print(texts.AskingLan);
    PeerAttempts& tally = lanRound().Peers;
    const std::vector<std::string> later_urls(
        urls.begin() + static_cast<std::ptrdiff_t>(i + 1), urls.end());
    Result<std::vector<Peer>> peers = peersAtTurn(run, file, later_urls);
    if (!peers) return std::unexpected(peers.error());
    for (const Peer& peer : *peers) {
      if (!MayTryPeer(tally, file, peer)) continue;
      CountPeerTry(tally, file, peer);
      Print("Downloading from " + peer.IP + "\n");
      if (hasUsablePort(peer)) {
        Result<void> r = GetPackageByMirror(run, peerUrl(peer, file), realname,
                                            kPeerOptions);
        if (r || EndsRun(r.error())) return outcomeOf(r);
        if (texts.LogsPeerFailure) LogLine(r.error().Message);
      }
      MarkPeerFailed(tally, peer);
      Print(texts.PeerFailed);
    }
    if (texts.AnnouncesMirror) Print("Downloading from " + url + "\n");
    Result<void> r = GetPackageByMirror(run, url, realname);
    if (r || EndsRun(r.error())) return outcomeOf(r);
    if (r.error().Kind == ErrorKind::kNoResponse && i + 1 == urls.size()) {
      return FailPanic(kNoConnection);
    }
    LogLine(r.error().Message);
  }
  return kNotInstalled;
}

}  // namespace

void AskLanAtEachTurn(bool each) { askEachTurn() = each; }

Result<InstallOutcome> QueryInstall(const InstallRun& run,
                                    const std::string& realname) {
  // The outermost call is the run: what it learns of the LAN starts afresh.
  if (resolutionChain().empty()) lanRound() = LanRound{};
  // An index row whose realname could never be an install directory of its
  // own (the state directory's name, "..") ends the run before anything is
  // fetched or created for it.
  if (Result<void> r = ValidatePackageName(realname); !r) {
    return FailExit(r.error().Message);
  }
  struct stat st {};
  if (stat(run.Where.IndexPath().c_str(), &st) != 0 && errno == ENOENT) {
    PrintLine("cant find index.db, please use sync first");
  }
  // Kept open for the whole call, the recursive calls included.
  Database index = OpenPackageIndex(run.Where);
  {
    Database registry = OpenInstalledRegistry(run.Where);
    Result<bool> installed = IsInstalled(registry, realname);
    if (installed && *installed) {
      PrintLine("Alredy installed!");
      return kInstalled;
    }
  }
  ChainEntry on_chain(realname);
  Result<InstallOutcome> deps = ResolvDependencies(run, realname);
  if (!deps) return deps;
  Result<std::string> mirrors = IndexMirrors(index, realname);
  if (!mirrors) return FailPanic(mirrors.error().Message);
  Result<uint64_t> serial = IndexSerial(index, realname);
  if (!serial) return FailPanic(serial.error().Message);
  Result<InstallOutcome> own;
  if (!IsMirrorList(*mirrors)) {
    own = trySources(run, {*mirrors}, realname, *serial, kSingleUrlTexts);
  } else {
    PrintLine("A mirror list was found");
    own = trySources(run, MirrorUrls(*mirrors), realname, *serial,
                     kMirrorListTexts);
  }
  if (!own) return own;
  return InstallOutcome{.AllInstalled =
                            deps->AllInstalled && own->AllInstalled};
}

Result<InstallOutcome> ResolvDependencies(const InstallRun& run,
                                          const std::string& realname) {
  Database index = OpenPackageIndex(run.Where);
  Result<std::optional<std::string>> deps = IndexDependencies(index, realname);
  if (!deps) return FailPanic(deps.error().Message);
  if (!*deps) return kInstalled;
  InstallOutcome all = kInstalled;
  const std::vector<std::string> list = SplitFields(**deps);
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& dep = list[i];
    // How far the list is taken up, for the walk ahead of the road.
    auto& chain = resolutionChain();
    if (!chain.empty() && chain.back().Realname == realname) {
      chain.back().DepsTaken = i + 1;
    }
    if (reportCycle(dep)) continue;
    Result<void> not_installed = AlredySatisfied(run.Where, dep);
    if (!not_installed) {
      Print("error installing " + dep + " : " + not_installed.error().Message);
      continue;
    }
    Result<InstallOutcome> r = QueryInstall(run, dep);
    if (!r) return r;
    if (!r->AllInstalled) all = kNotInstalled;
  }
  return all;
}

Result<void> AlredySatisfied(const Paths& paths, const std::string& realname) {
  Database registry = OpenInstalledRegistry(paths);
  Result<bool> installed = IsInstalled(registry, realname);
  if (installed && *installed) return Fail("conflict");
  return {};
}

}  // namespace vorlets
