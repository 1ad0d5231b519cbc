// Install resolution: one realname to an installed package, its
// dependencies first. Sources are tried in the order cache, LAN peers,
// mirrors; every archive passes Validate before the installer or the
// upgrader sees it.
#include "pkg/resolve.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/fields.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/print.h"
#include "net/lan_discovery.h"
#include "net/url.h"
#include "pkg/download.h"
#include "pkg/installer.h"
#include "pkg/package_cache.h"
#include "pkg/upgrader.h"
#include "store/installed_registry.h"
#include "store/package_index.h"

namespace vorlets {
namespace {

constexpr const char* kNoConnection =
    "error doing get request, do you really have an internet connection?";

// The realnames whose QueryInstall is running, outermost first: a
// dependency already on this chain is a cycle.
std::vector<std::string>& ResolutionChain() {
  static std::vector<std::string> chain;
  return chain;
}

struct ChainEntry {
  explicit ChainEntry(const std::string& realname) {
    ResolutionChain().push_back(realname);
  }
  ~ChainEntry() { ResolutionChain().pop_back(); }
  ChainEntry(const ChainEntry&) = delete;
  ChainEntry& operator=(const ChainEntry&) = delete;
};

// "circular dependency: a -> b -> a" when `dep` is on the chain.
bool ReportCycle(const std::string& dep) {
  const auto& chain = ResolutionChain();
  auto first = std::find(chain.begin(), chain.end(), dep);
  if (first == chain.end()) return false;
  std::string line = "circular dependency: ";
  for (auto it = first; it != chain.end(); ++it) line += *it + " -> ";
  line += dep;
  PrintLine(line);
  return true;
}

std::string FileNameOrAbort(const std::string& url) {
  Result<std::string> file = UrlFileName(url);
  if (!file) Abort(kNoConnection);
  return *file;
}

// Characters that may stand in a URL path as themselves; everything else of
// a file name is percent-encoded so that it can't end the path early.
bool IsPathSafe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
         c == '~' || c == '+' || c == ',' || c == '=' || c == '@' || c == ':';
}

// A peer's announced port must be one a URL can hold: a bad answer from the
// LAN makes that peer a failed source, never a reason to end the run.
bool HasUsablePort(const Peer& peer) {
  if (peer.Port >= 1 && peer.Port <= 65535) return true;
  LogLine("invalid port " + std::to_string(peer.Port) + " announced by " +
          peer.IP);
  return false;
}

std::string PeerUrl(const Peer& peer, const std::string& file) {
  std::string url = "http://" + peer.IP + ":" + std::to_string(peer.Port) + "/";
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : file) {
    if (IsPathSafe(c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

// A validated archive from the cache goes to the upgrader when it is the
// upgrade target, to the installer otherwise.
void HandOffCacheHit(const InstallRun& run, const std::string& file,
                     const std::string& realname, uint64_t serial) {
  std::string path = CachePath(run.Where, file);
  if (IsUpgradeHandOff(run, realname)) {
    Result<void> r = Upgrade(run.Where, path, run.Upgrade->OgRealname,
                             run.Upgrade->Serialpass);
    if (!r) Fatal(r.error().Message);
    return;
  }
  Result<void> r = Install(run.Where, path, serial);
  if (!r) LogLine(r.error().Message);
}

void SingleUrlPath(const InstallRun& run, const std::string& url,
                   const std::string& realname, uint64_t serial) {
  std::string file = FileNameOrAbort(url);
  PrintLine("Checking if the package exists");
  if (CheckDownloaded(run.Where, file)) {
    if (!Validate(run.Where, file, realname)) return;
    HandOffCacheHit(run, file, realname, serial);
    return;
  }
  PrintLine("Asking in LAN for the package");
  for (const Peer& peer : AskLAN(file)) {
    Print("Downloading from " + peer.IP + "\n");
    if (!HasUsablePort(peer)) {
      Print("Download failed!\n");
      continue;
    }
    auto r = GetPackageByMirror(run, PeerUrl(peer, file), realname);
    if (r) return;
    LogLine(r.error().Message);
    Print("Download failed!\n");
  }
  auto r = GetPackageByMirror(run, url, realname);
  if (r) return;
  if (r.error().NoResponse) Abort(kNoConnection);
  LogLine(r.error().Message);
}

void MirrorListPath(const InstallRun& run, const std::string& mirrors,
                    const std::string& realname, uint64_t serial) {
  PrintLine("A mirror list was found");
  std::vector<std::string> urls = SplitFields(mirrors);
  for (size_t i = 0; i < urls.size(); ++i) {
    const std::string& url = urls[i];
    std::string file = FileNameOrAbort(url);
    Print("Checking for " + file);
    if (CheckDownloaded(run.Where, file)) {
      if (!Validate(run.Where, file, realname)) continue;
      HandOffCacheHit(run, file, realname, serial);
      return;
    }
    PrintLine("Checking for package in LAN");
    for (const Peer& peer : AskLAN(file)) {
      Print("Downloading from " + peer.IP + "\n");
      if (HasUsablePort(peer) &&
          GetPackageByMirror(run, PeerUrl(peer, file), realname)) {
        return;
      }
      Print("Failed!\n");
    }
    Print("Downloading from " + url + "\n");
    auto r = GetPackageByMirror(run, url, realname);
    if (r) return;
    if (r.error().NoResponse && i + 1 == urls.size()) Abort(kNoConnection);
    LogLine(r.error().Message);
  }
}

}  // namespace

void QueryInstall(const InstallRun& run, const std::string& realname) {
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
      return;
    }
  }
  ChainEntry on_chain(realname);
  ResolvDependencies(run, realname);
  Result<std::string> mirrors = IndexMirrors(index, realname);
  if (!mirrors) Abort(mirrors.error().Message);
  Result<uint64_t> serial = IndexSerial(index, realname);
  if (!serial) Abort(serial.error().Message);
  if (mirrors->find(' ') == std::string::npos) {
    SingleUrlPath(run, *mirrors, realname, *serial);
  } else {
    MirrorListPath(run, *mirrors, realname, *serial);
  }
}

void ResolvDependencies(const InstallRun& run, const std::string& realname) {
  Database index = OpenPackageIndex(run.Where);
  Result<std::optional<std::string>> deps = IndexDependencies(index, realname);
  if (!deps) Abort(deps.error().Message);
  if (!*deps) return;
  for (const std::string& dep : SplitFields(**deps)) {
    if (ReportCycle(dep)) continue;
    Result<void> free = AlredySatisfied(run.Where, dep);
    if (!free) {
      Print("error installing " + dep + " : " + free.error().Message);
      continue;
    }
    QueryInstall(run, dep);
  }
}

Result<void> AlredySatisfied(const Paths& paths, const std::string& realname) {
  Database registry = OpenInstalledRegistry(paths);
  Result<bool> installed = IsInstalled(registry, realname);
  if (installed && *installed) return Fail("conflict");
  return {};
}

}  // namespace vorlets
