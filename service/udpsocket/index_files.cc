/*
 * Keeps a map from archive file name to digest, URLs and package names, built from the packages
 * table of the index. Find compares the index file's inode, size and modification time with those
 * of the last read, and rebuilds the map when they differ. FilesOf looks only at the map, so it
 * finds nothing before the first Find. Nothing here locks, so calls on one object must not
 * overlap.
 */
#include "udpsocket/index_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "archive/mirror_list.h"
#include "net/url.h"
#include "store/sqlite.h"

namespace vorlets {

std::optional<IndexedFile> IndexFiles::Find(const std::string& file_name) {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    files_.clear();
    loaded_ = false;
    return std::nullopt;
  }
  if (!loaded_ || st.st_ino != ino_ || st.st_size != size_ ||
      st.st_mtim.tv_sec != mtime_.tv_sec ||
      st.st_mtim.tv_nsec != mtime_.tv_nsec) {
    // These come from the stat made before the read, so a change to the file during the read shows
    // up as a difference at the next Find.
    ino_ = st.st_ino;
    size_ = st.st_size;
    mtime_ = st.st_mtim;
    loaded_ = Reload();
    ++generation_;
  }
  auto it = files_.find(file_name);
  // An empty digest marks a name that the index gives to different archives.
  if (it == files_.end() || it->second.Hash.empty()) return std::nullopt;
  return it->second;
}

// Fills in entries that Reload has already made and adds none, so that each entry in the map keeps
// at least one URL.
void IndexFiles::readRealnames(Database& db) {
  // Best effort: only the quota of fetched files asks, and an index made by
  // hand may lack the column.
  Rows rows(db, "SELECT realname, mirrors FROM packages", {});
  for (;;) {
    Result<bool> more = rows.Next();
    if (!more || !*more) return;
    Result<std::string> realname = rows.Text(0);
    Result<std::string> mirrors = rows.Text(1);
    if (!realname || !mirrors) continue;
    for (const std::string& url : MirrorUrls(*mirrors)) {
      Result<std::string> name = UrlFileName(url);
      if (!name) continue;
      auto it = files_.find(*name);
      if (it != files_.end()) it->second.Realnames.push_back(*realname);
    }
  }
}

bool IndexFiles::Reload() {
  files_.clear();
  // Read-only: the service never creates or changes the index.
  Database db(path_, OpenMode::kReadOnly);
  Rows rows(db, "SELECT mirrors, hash FROM packages", {});
  for (;;) {
    Result<bool> more = rows.Next();
    if (!more) {
      files_.clear();
      return false;
    }
    if (!*more) {
      readRealnames(db);
      return true;
    }
    Result<std::string> mirrors = rows.Text(0);
    Result<std::string> hash = rows.Text(1);
    if (!mirrors || !hash) continue;
    for (const std::string& url : MirrorUrls(*mirrors)) {
      Result<std::string> name = UrlFileName(url);
      if (!name) continue;
      IndexedFile& entry = files_[*name];
      // An entry without URLs has just been created by the lookup. The digest can't serve for this
      // test, since a conflict empties it; a third package with the first digest then differs from
      // the empty one and the entry stays blocked.
      if (entry.Urls.empty()) {
        entry.Hash = *hash;
      } else if (entry.Hash != *hash) {
        // Two archives under one name: which one a requester wants can't
        // be told, so neither is fetched.
        entry.Hash.clear();
      }
      entry.Urls.push_back(url);
    }
  }
}

std::vector<std::string> IndexFiles::FilesOf(
    const std::vector<std::string>& realnames) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : files_) {
    for (const std::string& r : entry.Realnames) {
      if (std::find(realnames.begin(), realnames.end(), r) != realnames.end()) {
        names.push_back(name);
        // One match is enough, so a file shared by several of the packages is listed once.
        break;
      }
    }
  }
  return names;
}

}  // namespace vorlets
