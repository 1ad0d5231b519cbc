// verify: an installed package's files against the archive it was installed
// from. The archive is the one of the package cache that the index names
// (the last element of a mirror URL) and whose SHA-256 is the index's. Its
// entries are walked as the installer walks them: names cleaned, those that
// would climb out skipped, links and other special entries skipped. A
// regular file must be there with the entry's bytes and permission bits, a
// directory must be there; a symbolic link inside the install directory is
// never followed (the file is then changed). What the installer itself does
// counts as intact (postinstall.sh and remove.sh made mode 0777,
// manifest.json rewritten with the installed serial). Files the archive
// doesn't hold are not looked at.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/manifest.h"
#include "archive/manifest_read.h"
#include "archive/mirror_list.h"
#include "archive/package_reader.h"
#include "archive/sha256.h"
#include "base/clean_path.h"
#include "base/open_beneath.h"
#include "base/read_file.h"
#include "base/unique_fd.h"
#include "net/url.h"
#include "query/commands.h"

namespace vorlets {
namespace {

struct Finding {
  std::string Realname;
  std::string Path;
  std::string Problem;    // "missing", "changed", "mode", "no cached archive"
  uint32_t Expected = 0;  // for "mode": the bits wanted, and those found
  uint32_t Found = 0;
};

// What one package's check found, by path (a later entry of the archive for
// the same path replaces what an earlier one found), and the trouble met.
struct PackageCheck {
  std::map<std::string, std::vector<Finding>> ByPath;
  std::vector<std::string> Trouble;
};

// The cached archive of `row` (an index row) whose SHA-256 is the row's
// hash; nothing when there is none.
std::optional<std::string> cachedArchive(const Paths& paths,
                                         const TableRow& row) {
  const std::string hash = Column(row, "hash", Source::kIndex);
  for (const std::string& url :
       MirrorUrls(Column(row, "mirrors", Source::kIndex))) {
    Result<std::string> file = UrlFileName(url);
    if (!file || *file == "." || *file == "/") continue;
    const std::string path = paths.CacheDir + "/" + *file;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) continue;
    Result<std::string> digest = Sha256HexOfFile(fd.Get(), path);
    if (digest && *digest == hash) return path;
  }
  return std::nullopt;
}

std::string octal(uint32_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", mode & 07777);
  return buf;
}

// Opens `rel` (a clean relative path, "." for the directory itself) below
// the install directory `root` without following a symbolic link anywhere
// on the way, its last element included: a link inside the install
// directory may point anywhere, and what lies there is not the package's
// file. -1 and errno on failure, ELOOP for a link on the way.
int openBeneath(int root, const std::string& rel, uint64_t flags) {
  if (root < 0) {  // the install directory itself is not there
    errno = ENOENT;
    return -1;
  }
  return OpenBeneath(root, rel, flags);
}

// The stat of `rel` below `root`, as openBeneath finds it: 0, or the errno.
int statBeneath(int root, const std::string& rel, struct stat& st) {
  UniqueFd fd(openBeneath(root, rel, O_PATH));
  if (!fd.Valid()) return errno;
  return ::fstat(fd.Get(), &st) == 0 ? 0 : errno;
}

// What a failed statBeneath means for the path: not there, or a symbolic
// link (or an escape) where the archive has a file or directory; nothing
// for any other failure, which is trouble.
std::optional<std::string> problemOf(int err) {
  if (err == ENOENT || err == ENOTDIR) return "missing";
  if (err == ELOOP || err == EXDEV) return "changed";
  return std::nullopt;
}

// True when the file `fd` (named `path`) holds `want` at `offset`.
Result<bool> holdsAt(int fd, const std::string& path, int64_t offset,
                     std::string_view want, std::vector<char>& buf) {
  buf.resize(want.size());
  size_t done = 0;
  while (done < want.size()) {
    const ssize_t n =
        ::pread(fd, buf.data() + done, want.size() - done,
                static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysFail("read " + path, errno);
    if (n == 0) return false;  // the file is shorter
    done += static_cast<size_t>(n);
  }
  return std::string_view(buf.data(), done) == want;
}

// True when the file `fd` holds only zero bytes from `from` to `to`: a hole
// of a sparse entry, which the installer leaves unwritten.
Result<bool> zerosAt(int fd, const std::string& path, int64_t from, int64_t to,
                     std::vector<char>& buf) {
  constexpr int64_t kPiece = int64_t{64} << 10;
  static const std::string kZeros(static_cast<size_t>(kPiece), '\0');
  while (from < to) {
    const auto n = static_cast<size_t>(std::min(to - from, kPiece));
    Result<bool> same =
        holdsAt(fd, path, from, std::string_view(kZeros).substr(0, n), buf);
    if (!same || !*same) return same;
    from += static_cast<int64_t>(n);
  }
  return true;
}

// Reads the rest of the current entry's data; true when the file `fd`
// (named `path`) holds exactly what the installer made of it: the entry's
// `size` bytes, its data blocks where they stand and zero bytes in the
// holes of a sparse entry.
Result<bool> sameData(PackageReader& reader, int fd, const std::string& path,
                      int64_t size, int64_t file_size) {
  bool same = file_size == size;
  int64_t pos = 0;  // the data up to here is compared
  std::vector<char> buf;
  for (;;) {
    Result<DataBlock> block = reader.ReadBlock();
    if (!block) return std::unexpected(block.error());
    // An empty block past the data is a hole at the end; one at or before
    // it the end of the entry.
    if (block->Bytes.empty() && block->Offset <= pos) break;
    if (!same) continue;
    Result<bool> r = true;
    if (block->Offset > pos) r = zerosAt(fd, path, pos, block->Offset, buf);
    if (r && *r && !block->Bytes.empty()) {
      r = holdsAt(fd, path, block->Offset, block->Bytes, buf);
    }
    if (!r) return r;
    same = *r;
    pos = std::max(pos,
                   block->Offset + static_cast<int64_t>(block->Bytes.size()));
  }
  if (same && pos < size) return zerosAt(fd, path, pos, size, buf);
  return same;
}

// Reads the rest of the current entry's data and drops it.
Result<void> skipData(PackageReader& reader) {
  for (;;) {
    Result<DataBlock> block = reader.ReadBlock();
    if (!block) return std::unexpected(block.error());
    if (block->Bytes.empty()) return {};
  }
}

// The file at `path` holds exactly `want`.
Result<bool> sameText(int fd, const std::string& path, std::string_view want) {
  Result<std::string> got = ReadOpenFile(fd, path, want.size() + 1);
  if (!got) return std::unexpected(got.error());
  return *got == want;
}

// A regular file of the archive at `target` (`rel` below the install
// directory `root`): `mode` its permission bits (nothing: not checked),
// `manifest` the bytes that stand in for the entry's (the rewritten
// manifest).
void checkFile(PackageReader& reader, const TarEntry& entry,
               const std::string& realname, int root, const std::string& rel,
               const std::string& target, std::optional<uint32_t> mode,
               const std::optional<std::string>& manifest,
               PackageCheck& check) {
  std::vector<Finding>& found = check.ByPath[target];
  found.clear();
  auto add = [&](std::string problem) {
    found.push_back({realname, target, std::move(problem)});
  };
  auto skip = [&] {
    if (auto r = skipData(reader); !r)
      check.Trouble.push_back(r.error().Message);
  };
  struct stat st {};
  if (const int err = statBeneath(root, rel, st); err != 0) {
    if (std::optional<std::string> problem = problemOf(err)) {
      add(std::move(*problem));
    } else {
      check.Trouble.push_back(SysFail("stat " + target, err).error().Message);
    }
    skip();
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    add("changed");
    skip();
    return;
  }
  // Not blocking: what is there may have become a FIFO since.
  UniqueFd fd(openBeneath(root, rel, O_RDONLY | O_NONBLOCK));
  Result<bool> same = Fail("");
  if (!fd.Valid()) {
    same = SysFail("open " + target, errno);
    (void)skipData(reader);
  } else if (struct stat now{};
             ::fstat(fd.Get(), &now) != 0 || !S_ISREG(now.st_mode)) {
    same = false;
    skip();
  } else if (manifest) {
    if (auto r = skipData(reader); !r) {
      check.Trouble.push_back(r.error().Message);
      return;
    }
    same = sameText(fd.Get(), target, *manifest);
  } else {
    same = sameData(reader, fd.Get(), target, entry.Size,
                    static_cast<int64_t>(st.st_size));
  }
  if (!same) {
    check.Trouble.push_back(same.error().Message);
  } else if (!*same) {
    add("changed");
  }
  if (mode && (st.st_mode & 07777) != *mode) {
    add("mode");
    found.back().Expected = *mode;
    found.back().Found = st.st_mode & 07777;
  }
}

// Walks the archive at `archive` for the install directory `dir`.
void checkPackage(const std::string& realname, const std::string& dir,
                  const std::string& archive, uint64_t serial,
                  PackageCheck& check) {
  Result<Manifest> read = ManifestReadXZ(archive);
  if (!read) {
    check.Trouble.push_back(archive + ": " + read.error().Message);
    return;
  }
  Manifest m = std::move(*read);
  m.Serial = serial;
  const std::string manifest = EncodeManifest(m);
  const std::string manifest_path = CleanPath(dir + "/manifest.json");

  Result<std::unique_ptr<PackageReader>> reader = PackageReader::Open(archive);
  if (!reader) {
    check.Trouble.push_back(reader.error().Message);
    return;
  }
  if (auto r = (*reader)->Start(); !r) {
    check.Trouble.push_back(archive + ": " + r.error().Message);
    return;
  }
  // The install directory itself may be a link (moved elsewhere by the
  // administrator); nothing inside it is followed.
  const std::string root_path = CleanPath(dir);
  UniqueFd root(::open(root_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.Valid() && errno != ENOENT && errno != ENOTDIR) {
    check.Trouble.push_back(
        SysFail("open " + root_path, errno).error().Message);
    return;
  }
  bool manifest_seen = false;
  for (;;) {
    Result<std::optional<TarEntry>> next = (*reader)->Next();
    if (!next) {
      check.Trouble.push_back(archive + ": " + next.error().Message);
      return;
    }
    if (!*next) break;
    const TarEntry& entry = **next;
    const std::string rel = CleanPath(entry.Name);
    if (rel == ".." || rel.starts_with("../")) continue;
    const std::string target = CleanPath(root_path + "/" + rel);
    // The same place relative to the install directory: a rooted name is
    // unpacked below it too.
    const std::string inside = rel == "/"             ? "."
                               : rel.starts_with('/') ? rel.substr(1)
                                                      : rel;
    if (entry.Kind == EntryKind::kDirectory) {
      std::vector<Finding>& found = check.ByPath[target];
      found.clear();
      struct stat st {};
      if (const int err = statBeneath(root.Get(), inside, st); err != 0) {
        if (std::optional<std::string> problem = problemOf(err)) {
          found.push_back({realname, target, std::move(*problem)});
        } else {
          check.Trouble.push_back(
              SysFail("stat " + target, err).error().Message);
        }
      } else if (!S_ISDIR(st.st_mode)) {
        found.push_back({realname, target, "changed"});
      }
      continue;
    }
    if (entry.Kind != EntryKind::kRegular) continue;
    std::optional<uint32_t> mode = entry.Mode & 0777;
    if (inside == "postinstall.sh" || inside == "remove.sh") mode = 0777;
    const bool is_manifest = inside == "manifest.json";
    manifest_seen = manifest_seen || is_manifest;
    checkFile(**reader, entry, realname, root.Get(), inside, target, mode,
              is_manifest ? std::optional<std::string>(manifest) : std::nullopt,
              check);
  }
  if (!manifest_seen) {
    // Made by the installer alone: its bytes count, its mode is the umask's.
    struct stat st {};
    std::vector<Finding>& found = check.ByPath[manifest_path];
    if (statBeneath(root.Get(), "manifest.json", st) != 0 ||
        !S_ISREG(st.st_mode)) {
      found.push_back({realname, manifest_path, "missing"});
      return;
    }
    UniqueFd fd(
        openBeneath(root.Get(), "manifest.json", O_RDONLY | O_NONBLOCK));
    Result<bool> same = fd.Valid() ? sameText(fd.Get(), manifest_path, manifest)
                                   : SysFail("open " + manifest_path, errno);
    if (!same) {
      check.Trouble.push_back(same.error().Message);
    } else if (!*same) {
      found.push_back({realname, manifest_path, "changed"});
    }
  }
}

}  // namespace

int Verify(const Request& r) {
  Result<Database> index = OpenIndexForQuery(r.Where);
  if (!index) return Trouble(r, index.error().Message);
  Result<std::vector<TableRow>> installed = RegistryRows(r.Where);
  if (!installed) return Trouble(r, installed.error().Message);
  std::vector<const TableRow*> chosen;
  for (const TableRow& row : *installed) {
    if (!r.HasOperand ||
        Column(row, "realname", Source::kRegistry) == r.Operand) {
      chosen.push_back(&row);
    }
  }
  if (r.HasOperand && chosen.empty()) {
    return Trouble(r, r.Operand + " is not installed");
  }

  // The index rows of the chosen packages, read at once: the first row of
  // each realname.
  std::map<std::string, TableRow> entries;
  if (!chosen.empty()) {
    Result<std::vector<TableRow>> rows = IndexRowsOfInstalled(*index, r.Where);
    if (!rows) return Trouble(r, rows.error().Message);
    for (TableRow& row : *rows) {
      std::string realname = Column(row, "realname", Source::kIndex);
      entries.try_emplace(std::move(realname), std::move(row));
    }
  }

  std::vector<Finding> findings;
  bool trouble = false;
  for (const TableRow* row : chosen) {
    const std::string realname = Column(*row, "realname", Source::kRegistry);
    const std::string dir = r.Where.InstallDir(realname);
    const auto entry = entries.find(realname);
    std::optional<std::string> archive;
    if (entry != entries.end()) archive = cachedArchive(r.Where, entry->second);
    if (!archive) {
      findings.push_back({realname, dir, "no cached archive"});
      continue;
    }
    const uint64_t serial =
        SerialOf(ColumnValue(*row, "serial"), Source::kRegistry).value_or(0);
    PackageCheck check;
    checkPackage(realname, dir, *archive, serial, check);
    for (const std::string& message : check.Trouble) {
      r.Err << "vorlets-query: " << message << "\n";
      trouble = true;
    }
    for (auto& [path, found] : check.ByPath) {
      for (Finding& f : found) findings.push_back(std::move(f));
    }
  }

  if (r.AsJson) {
    Json doc = Json::array();
    for (const Finding& f : findings) {
      Json object = Json::object();
      object["realname"] = f.Realname;
      object["path"] = f.Path;
      object["problem"] = f.Problem;
      if (f.Problem == "mode") {
        object["expected_mode"] = octal(f.Expected);
        object["mode"] = octal(f.Found);
      }
      doc.push_back(std::move(object));
    }
    WriteJson(r, doc);
  } else {
    for (const Finding& f : findings) {
      r.Out << f.Problem << " " << f.Path << "\n";
    }
  }
  if (trouble) return kTrouble;
  return findings.empty() ? kMatch : kNoMatch;
}

}  // namespace vorlets
