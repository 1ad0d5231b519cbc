// Carrying out an install plan: turn by turn, one realname to an installed
// package, its dependencies first. Sources are tried in the order cache,
// LAN peers, mirrors; every archive passes Validate before the installer or
// the upgrader sees it.
#include "pkg/resolve.h"

#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include "archive/mirror_list.h"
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
#include "store/installed_registry.h"
#include "store/package_index.h"

namespace vorlets {
namespace {

// One run being carried out: its plan, the turn it stands at, what it has
// learnt about the LAN (the peers it tried, and the answers of its one
// discovery window, kept per file name until the run reaches that file),
// and the realnames whose turn failed.
struct Carrying {
  const InstallRun& Run;
  const InstallPlan& Plan;
  PlanSources Db;
  size_t Turn = 0;
  PeerAttempts Peers = {};
  bool Asked = false;
  std::map<std::string, LanFindings> Kept = {};
  std::unordered_set<std::string> Failed = {};
};

// The file names the rest of the run will ask the LAN for, `current`
// first: the rest of the current source list, then the archives of the
// turns to come, each list read up to the first file the cache holds or
// will hold by then. A URL without a file name ends a list, as it ends the
// run at its turn.
std::vector<std::string> filesAhead(
    const Carrying& c, const std::string& current,
    const std::vector<std::string>& later_urls) {
  std::vector<std::string> files{current};
  std::unordered_set<std::string> listed{current};
  auto sources = [&](const std::vector<std::string>& urls) {
    for (const std::string& url : urls) {
      Result<std::string> file = UrlFileName(url);
      if (!file || listed.contains(*file) ||
          CheckDownloaded(c.Run.Where, *file)) {
        return;
      }
      listed.insert(*file);
      files.push_back(*file);
    }
  };
  sources(later_urls);
  for (size_t j = c.Turn + 1; j < c.Plan.Turns.size(); ++j) {
    const PlanTurn& turn = c.Plan.Turns[j];
    if (turn.Kind == TurnKind::kEnd) break;
    if (turn.Kind != TurnKind::kFetch || c.Failed.contains(turn.Realname)) {
      continue;
    }
    sources(turn.Urls);
  }
  return files;
}

// The peers that announce `file`, at the run's turn for it. The first
// question of the run asks at once for every file the rest of the plan will
// want from outside, and waits; a later turn takes what that window heard
// for its file. A file the plan did not foresee is asked for alone.
Result<std::vector<Peer>> peersAtTurn(
    Carrying& c, const std::string& file,
    const std::vector<std::string>& later_urls) {
  if (!c.Asked) {
    c.Asked = true;
    return AskLANAhead(filesAhead(c, file, later_urls), c.Kept);
  }
  if (auto kept = c.Kept.find(file); kept != c.Kept.end()) {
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

// True when the hand-off installed (or upgraded) the archive; its failure
// when that ends the run.
Result<bool> handedOff(const Result<void>& r) {
  if (r) return true;
  return std::unexpected(r.error());
}

// A validated archive from the cache, with its decoding started: an
// upgrader failure ends the run (a fatal exit), an installer failure is
// logged. True when it was installed.
Result<bool> handOffCacheHit(const InstallRun& run, const std::string& file,
                             const std::string& realname, uint64_t serial,
                             std::unique_ptr<PackageReader> ahead) {
  Result<void> r = HandOffArchive(run, CachePath(run.Where, file), realname,
                                  serial, std::move(ahead));
  if (r || EndsRun(r.error())) return handedOff(r);
  if (IsUpgradeHandOff(run, realname)) return FailExit(r.error().Message);
  LogLine(r.error().Message);
  return false;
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
// does every failure on the way that ends the run.
Result<bool> trySources(Carrying& c, const std::vector<std::string>& urls,
                        const std::string& realname, uint64_t serial,
                        const SourceTexts& texts) {
  const InstallRun& run = c.Run;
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
      if (Result<void> valid = Validate(run.Where, file, realname, run.Index);
          !valid) {
        if (EndsRun(valid.error())) return std::unexpected(valid.error());
        continue;
      }
      return handOffCacheHit(run, file, realname, serial, std::move(ahead));
    }
    Print(texts.AskingLan);
    PeerAttempts& tally = c.Peers;
    const std::vector<std::string> later_urls(
        urls.begin() + static_cast<std::ptrdiff_t>(i + 1), urls.end());
    Result<std::vector<Peer>> peers = peersAtTurn(c, file, later_urls);
    if (!peers) return std::unexpected(peers.error());
    for (const Peer& peer : *peers) {
      if (!MayTryPeer(tally, file, peer)) continue;
      CountPeerTry(tally, file, peer);
      Print("Downloading from " + peer.IP + "\n");
      if (hasUsablePort(peer)) {
        Result<void> r = GetPackageByMirror(run, peerUrl(peer, file), realname,
                                            kPeerOptions);
        if (r || EndsRun(r.error())) return handedOff(r);
        if (texts.LogsPeerFailure) LogLine(r.error().Message);
      }
      MarkPeerFailed(tally, peer);
      Print(texts.PeerFailed);
    }
    if (texts.AnnouncesMirror) Print("Downloading from " + url + "\n");
    Result<void> r = GetPackageByMirror(run, url, realname);
    if (r || EndsRun(r.error())) return handedOff(r);
    if (r.error().Kind == ErrorKind::kNoResponse && i + 1 == urls.size()) {
      return FailPanic(kNoConnection);
    }
    LogLine(r.error().Message);
  }
  return false;
}

// One archive's turn: its sources, then the hand-off; a realname that
// wasn't installed is failed for the rest of the run.
Result<void> fetchTurn(Carrying& c, const PlanTurn& turn) {
  Result<bool> r;
  if (!turn.MirrorList) {
    r = trySources(c, turn.Urls, turn.Realname, turn.Serial, kSingleUrlTexts);
  } else {
    PrintLine("A mirror list was found");
    r = trySources(c, turn.Urls, turn.Realname, turn.Serial, kMirrorListTexts);
  }
  if (!r) return std::unexpected(r.error());
  if (!*r) c.Failed.insert(turn.Realname);
  return {};
}

}  // namespace

Result<InstallOutcome> CarryOut(const InstallRun& run, const InstallPlan& plan,
                                PlanSources db) {
  Carrying c{.Run = run, .Plan = plan, .Db = db};
  InstallOutcome outcome;
  for (; c.Turn < plan.Turns.size(); ++c.Turn) {
    const PlanTurn& turn = plan.Turns[c.Turn];
    switch (turn.Kind) {
      case TurnKind::kNoIndex:
        PrintLine("cant find index.db, please use sync first");
        break;
      case TurnKind::kAlreadyInstalled:
        PrintLine("Alredy installed!");
        break;
      case TurnKind::kConflict:
        // A dependency that failed earlier in the run passes silently.
        if (!c.Failed.contains(turn.Realname)) {
          Print("error installing " + turn.Realname + " : conflict");
        }
        break;
      case TurnKind::kCycle:
        PrintLine(CycleLine(turn));
        break;
      case TurnKind::kEnd:
        return std::unexpected(turn.Failure);
      case TurnKind::kFetch:
        if (Result<void> r = fetchTurn(c, turn); !r) {
          return std::unexpected(r.error());
        }
        if (c.Failed.contains(turn.Realname)) {
          outcome.Failed.push_back(turn.Realname);
          outcome.AllInstalled = false;
        }
        break;
    }
  }
  return outcome;
}

Result<InstallOutcome> QueryInstall(const InstallRun& run,
                                    const std::string& realname) {
  const bool index_missing = IndexMissing(run.Where);
  Database index = OpenPackageIndex(run.Where);
  Database registry = OpenInstalledRegistry(run.Where);
  const PlanSources db{index, registry};
  const InstallPlan plan = PlanInstall(db, index_missing, realname);
  InstallRun with_handles = run;
  with_handles.Index = &index;
  with_handles.Registry = &registry;
  return CarryOut(with_handles, plan, db);
}

}  // namespace vorlets
