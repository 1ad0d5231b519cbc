/*
 * Lists the regular files of the package cache with their sizes and tells whose archive each one
 * is. Three lookups come first: file names to realnames from the index's mirror URLs, the
 * installed realnames from the registry, and the sorted directory listing. A last pass joins them
 * by file name. A failure in one of the lookups ends the command through Trouble before a file is
 * listed.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/mirror_list.h"
#include "net/url.h"
#include "query/commands.h"

namespace vorlets {
namespace {

// The regular files directly in `dir`, sorted byte by byte; none when it
// doesn't exist.
Result<std::vector<std::string>> filesIn(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return std::vector<std::string>();
    return SysFail("open " + dir, errno);
  }
  std::vector<std::string> names;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    struct stat st {};
    // lstat doesn't follow links, so a symbolic link is left out even when it points to a regular
    // file.
    if (::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      names.push_back(name);
    }
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int Cache(const Request& r) {
  // Which realnames' archives go by each file name: the last element of
  // each of their mirror URLs. Without an index, none.
  std::map<std::string, std::set<std::string>> archive_of;
  Result<bool> have_index = HasPackagesTable(r.Where.IndexPath());
  if (!have_index) return Trouble(r, have_index.error().Message);
  if (*have_index) {
    Database index(r.Where.IndexPath(), OpenMode::kReadOnly);
    Result<std::vector<TableRow>> rows = IndexRows(index);
    if (!rows) return Trouble(r, rows.error().Message);
    for (const TableRow& row : *rows) {
      const std::string realname = Column(row, "realname", Source::kIndex);
      for (const std::string& url :
           MirrorUrls(Column(row, "mirrors", Source::kIndex))) {
        // A URL that yields no file name is passed over; the realname's other mirrors still count.
        if (Result<std::string> file = UrlFileName(url)) {
          archive_of[*file].insert(realname);
        }
      }
    }
  }
  Result<std::vector<TableRow>> installed_rows = RegistryRows(r.Where);
  if (!installed_rows) return Trouble(r, installed_rows.error().Message);
  std::set<std::string> installed;
  for (const TableRow& row : *installed_rows) {
    installed.insert(Column(row, "realname", Source::kRegistry));
  }
  Result<std::vector<std::string>> files = filesIn(r.Where.CacheDir);
  if (!files) return Trouble(r, files.error().Message);

  Json doc = Json::array();
  for (const std::string& name : *files) {
    const std::string path = r.Where.CacheDir + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile
    std::string status = "unknown";
    std::optional<std::string> realname;
    if (const auto it = archive_of.find(name); it != archive_of.end()) {
      status = "indexed";
      // The set is sorted, so without an installed candidate the lowest realname is given. With
      // {"a-1", "a-2"} and only "a-2" installed, this picks "a-1" and the loop changes it to "a-2"
      // with status "installed".
      realname = *it->second.begin();
      for (const std::string& candidate : it->second) {
        if (installed.contains(candidate)) {
          status = "installed";
          realname = candidate;
          break;
        }
      }
    }
    if (r.AsJson) {
      Json object = Json::object();
      object["path"] = path;
      object["size"] = static_cast<int64_t>(st.st_size);
      object["status"] = status;
      object["realname"] = realname ? Json(*realname) : Json(nullptr);
      doc.push_back(std::move(object));
    } else {
      r.Out << path << "\t" << st.st_size << "\t" << status << "\n";
    }
  }
  if (r.AsJson) WriteJson(r, doc);
  // The status follows the listing taken above: a file that vanished before its turn has no line
  // but still counts as a match.
  return files->empty() ? kNoMatch : kMatch;
}

}  // namespace vorlets
