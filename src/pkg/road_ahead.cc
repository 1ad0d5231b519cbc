#include "pkg/road_ahead.h"

#include <algorithm>
#include <optional>
#include <set>

#include "archive/mirror_list.h"
#include "base/text.h"
#include "net/url.h"
#include "pkg/package_cache.h"
#include "store/installed_registry.h"
#include "store/package_index.h"

namespace vorlets {
namespace {

struct Walk {
  const Paths& Where;
  Database Index;
  Database Registry;
  std::vector<std::string> Chain;  // the realnames being resolved
  std::set<std::string> Done;      // taken to be installed by their turn
  std::vector<std::string> Files;  // in the order of their turns

  bool installed(const std::string& realname) {
    if (Done.contains(realname)) return true;
    Result<bool> yes = IsInstalled(Registry, realname);
    return yes && *yes;
  }

  bool onChain(const std::string& realname) const {
    return std::find(Chain.begin(), Chain.end(), realname) != Chain.end();
  }

  bool held(const std::string& file) const {
    return CheckDownloaded(Where, file) ||
           std::find(Files.begin(), Files.end(), file) != Files.end();
  }

  // A source list URL by URL: a file that is (or will be) in the cache ends
  // it, as a valid cached archive would; a URL the road can't parse ends
  // the run there.
  void sources(const std::vector<std::string>& urls) {
    for (const std::string& url : urls) {
      Result<std::string> file = UrlFileName(url);
      if (!file || held(*file)) return;
      Files.push_back(*file);
    }
  }

  void ownArchive(const std::string& realname) {
    Result<std::string> mirrors = IndexMirrors(Index, realname);
    if (!mirrors) return;
    if (IsMirrorList(*mirrors)) {
      sources(MirrorUrls(*mirrors));
    } else {
      sources({*mirrors});
    }
  }

  // The dependencies of `realname` from entry `first` on, as the road takes
  // them up.
  void dependencies(const std::string& realname, size_t first) {
    Result<std::optional<std::string>> deps =
        IndexDependencies(Index, realname);
    if (!deps || !*deps) return;
    std::vector<std::string> list = SplitFields(**deps);
    for (size_t i = first; i < list.size(); ++i) {
      if (onChain(list[i]) || installed(list[i])) continue;
      visit(list[i]);
    }
  }

  void visit(const std::string& realname) {
    if (installed(realname)) return;
    Chain.push_back(realname);
    dependencies(realname, 0);
    Chain.pop_back();
    ownArchive(realname);
    Done.insert(realname);
  }
};

}  // namespace

std::vector<std::string> FilesAhead(
    const Paths& paths, const std::vector<ChainLink>& chain,
    const std::string& current, const std::vector<std::string>& later_urls) {
  Walk walk{
      paths,    OpenPackageIndex(paths), OpenInstalledRegistry(paths), {}, {},
      {current}};
  if (chain.empty()) return walk.Files;
  for (const ChainLink& link : chain) walk.Chain.push_back(link.Realname);
  walk.sources(later_urls);
  walk.Done.insert(chain.back().Realname);
  for (size_t k = chain.size() - 1; k-- > 0;) {
    walk.Chain.pop_back();  // the resolution of link k + 1 is over
    walk.dependencies(chain[k].Realname, chain[k].DepsTaken);
    walk.ownArchive(chain[k].Realname);
    walk.Done.insert(chain[k].Realname);
  }
  return walk.Files;
}

}  // namespace vorlets
