#include "pkg/extract.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <unordered_set>

#include "base/clean_path.h"
#include "base/make_dirs.h"
#include "base/open_beneath.h"
#include "base/print.h"
#include "base/progress_bar.h"
#include "base/unique_fd.h"
#include "base/write_full.h"

namespace vorlets {
namespace {

// Why a path below the install directory is not written: `link`, the path
// of a symbolic link on the way to `rel` (or `rel` itself), both relative to
// `dir`. Extraction never follows a link: one left in an install directory
// (by a script, by hand) may point anywhere outside it.
Error linkRefusal(const std::string& dir, const std::string& rel,
                  const std::string& link) {
  if (link.empty() || link == rel)
    return Error{dir + "/" + rel + ": a symbolic link, not followed"};
  return Error{dir + "/" + rel + ": below the symbolic link " + dir + "/" +
               link + ", not followed"};
}

// The install directory, opened once, and every path below it reached from
// there without following a symbolic link. Directories this run has made or
// seen are remembered: later entries below them skip the checks. The set
// only grows with the archive's directories, not its files. The directory
// the last file went to stays open: the files of a directory follow each
// other in an archive, and each is opened relative to it, which spares the
// walk down the whole path for every file.
struct Tree {
  std::string Dir;
  UniqueFd Root;
  std::unordered_set<std::string> Known;  // relative to Dir
  std::string Last;
  UniqueFd LastFd;

  std::string PathOf(const std::string& rel) const {
    return rel == "." ? Dir : Dir + "/" + rel;
  }

  Error Refused(const std::string& rel) const {
    return linkRefusal(Dir, rel, LinkOnTheWay(Root.Get(), rel));
  }

  // Makes the install directory (0755, less the umask) unless it is there,
  // and opens it. A link in its place is refused.
  Result<void> Open() {
    if (Root.Valid()) return {};
    struct stat st;
    if (::lstat(Dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return Fail(Dir + ": a symbolic link, not followed");
    if (auto r = MakeDirs(Dir, 0755); !r) return r;
    Root = UniqueFd(
        ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (Root.Valid()) return {};
    if (errno == ELOOP) return Fail(Dir + ": a symbolic link, not followed");
    return SysFail("open " + Dir, errno);
  }

  // Makes the directory `rel` with its missing parents, each with `mode`
  // (less the umask). An existing directory is left as it is; a
  // non-directory on the way fails with "mkdir PATH: not a directory"; a
  // link on the way fails naming `entry`, the path the archive asked for.
  Result<void> Ensure(const std::string& rel, unsigned mode,
                      const std::string& entry) {
    if (rel == "." || Known.contains(rel)) return {};
    UniqueFd fd(OpenBeneath(Root.Get(), rel, O_PATH | O_DIRECTORY));
    if (fd.Valid()) {
      Known.insert(rel);
      return {};
    }
    const int err = errno;
    if (err == ELOOP || err == EXDEV) return std::unexpected(Refused(entry));
    if (err != ENOENT && err != ENOTDIR)
      return SysFail("mkdir " + PathOf(rel), err);
    // A parent is missing or no directory: it is made, or named, first.
    const size_t slash = rel.rfind('/');
    const std::string up =
        slash == std::string::npos ? "." : rel.substr(0, slash);
    if (auto r = Ensure(up, mode, entry); !r) return r;
    Result<int> at = Handle(up, entry);
    if (!at) return std::unexpected(at.error());
    const std::string name =
        slash == std::string::npos ? rel : rel.substr(slash + 1);
    if (::mkdirat(*at, name.c_str(), static_cast<mode_t>(mode)) != 0) {
      const int mkdir_err = errno;
      if (mkdir_err != EEXIST)
        return SysFail("mkdir " + PathOf(rel), mkdir_err);
      // Made meanwhile, or something else that is there.
      UniqueFd again(OpenBeneath(*at, name, O_PATH | O_DIRECTORY));
      if (!again.Valid()) {
        if (errno == ELOOP) return std::unexpected(Refused(entry));
        return SysFail("mkdir " + PathOf(rel), ENOTDIR);
      }
    }
    Known.insert(rel);
    return {};
  }

  // A descriptor of the directory `rel`, which Ensure has made; a link on
  // the way fails naming `entry`.
  Result<int> Handle(const std::string& rel, const std::string& entry) {
    if (rel == ".") return Root.Get();
    if (LastFd.Valid() && Last == rel) return LastFd.Get();
    LastFd = UniqueFd(OpenBeneath(Root.Get(), rel, O_PATH | O_DIRECTORY));
    Last = rel;
    if (LastFd.Valid()) return LastFd.Get();
    if (errno == ELOOP || errno == EXDEV)
      return std::unexpected(Refused(entry));
    return SysFail("open " + PathOf(rel), errno);
  }
};

// A cleaned entry name that does not climb, as a path relative to the
// install directory: a leading "/" stays inside, and the directory itself
// is ".".
std::string beneath(const std::string& clean) {
  size_t first = clean.find_first_not_of('/');
  return first == std::string::npos ? "." : clean.substr(first);
}

// The file system is asked to start writing a file's data out each time
// this much more of it is written, and at its end when it is not a small
// file: the sync before the package is registered then finds most of the
// archive on disk already, instead of all of it in memory. Small files are
// left to that sync: one request each costs more than it saves when there
// are thousands of them. A request only starts the writing; what makes the
// files durable is the sync, so its failure (a file system that can't)
// changes nothing.
constexpr int64_t kWritebackStep = int64_t{8} << 20;
constexpr int64_t kWritebackSmall = int64_t{64} << 10;

void startWriteback(int fd, int64_t from, int64_t to) {
  if (to > from)
    (void)::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
}

Result<void> extractFile(PackageReader& reader, const TarEntry& entry,
                         Tree& tree, const std::string& rel,
                         const ProgressFn& progress) {
  const size_t slash = rel.rfind('/');
  const std::string up =
      slash == std::string::npos ? "." : rel.substr(0, slash);
  const std::string name =
      slash == std::string::npos ? rel : rel.substr(slash + 1);
  const std::string target = tree.PathOf(rel);
  if (auto r = tree.Ensure(up, 0755, rel); !r) return r;
  Result<int> at = tree.Handle(up, rel);
  if (!at) return std::unexpected(at.error());
  const mode_t want = entry.Mode & 0777;
  const int raw = OpenBeneath(*at, name, O_RDWR | O_CREAT | O_TRUNC, want);
  if (raw < 0) {
    if (errno == ELOOP || errno == EXDEV)
      return std::unexpected(tree.Refused(rel));
    return SysFail("open " + target, errno);
  }
  UniqueFd fd(raw);
  // A file that existed before keeps its mode on truncation; a new one
  // mostly has the entry's bits already (created with them, and no umask
  // bit or default ACL took any away). Writing adds no bits, so this is
  // also the mode after the data. Only a regular file is written: a device
  // or a FIFO left in the directory is not the package's file.
  struct stat st {};
  const bool stat_ok = ::fstat(fd.Get(), &st) == 0;
  if (stat_ok && !S_ISREG(st.st_mode))
    return Fail("open " + target + ": not a regular file");
  // The parts of the data in blocks of the archive still to be decoded are
  // written by the decoding threads, at their offsets, as each block is
  // decoded; the loop below writes the rest and passes over those.
  reader.WriteAhead(fd.Get(), entry.Size);
  struct EndAhead {
    PackageReader& Reader;
    ~EndAhead() { Reader.EndWriteAhead(); }
  } end_ahead{reader};
  int64_t pos = 0;          // the end of the data so far
  int64_t offset = 0;       // the descriptor's offset
  int64_t written_out = 0;  // data before this offset was handed to writeback
  for (;;) {
    Result<DataBlock> block = reader.ReadBlock();
    if (!block) return std::unexpected(block.error());
    if (block->Bytes.empty() && block->Offset <= pos) break;
    if (block->Written) {
      if (block->WriteError != 0)
        return SysFail("write " + target, block->WriteError);
      pos = block->Offset + static_cast<int64_t>(block->Bytes.size());
    } else {
      if (block->Offset != offset) {  // a hole of a sparse entry
        if (::lseek(fd.Get(), block->Offset, SEEK_SET) < 0)
          return SysFail("seek " + target, errno);
        offset = block->Offset;
      }
      pos = block->Offset;
      if (block->Bytes.empty()) continue;
      if (auto r = WriteFull(fd.Get(), block->Bytes, target); !r) return r;
      pos += static_cast<int64_t>(block->Bytes.size());
      offset = pos;
    }
    if (pos - written_out >= kWritebackStep) {
      startWriteback(fd.Get(), written_out, pos);
      written_out = pos;
    }
  }
  reader.EndWriteAhead();
  if (pos >= kWritebackSmall) startWriteback(fd.Get(), written_out, pos);
  if (entry.Size > 0 && pos < entry.Size &&
      ::ftruncate(fd.Get(), entry.Size) != 0) {
    return SysFail("truncate " + target, errno);
  }
  // Set on the open file: the same file the data went to. The umask does
  // not apply to chmod, so the bits are exactly the entry's.
  int chmod_err = 0;
  if (!stat_ok || (st.st_mode & 07777) != want) {
    chmod_err = ::fchmod(fd.Get(), want) == 0 ? 0 : errno;
  }
  (void)fd.Reset();  // a failed close is not reported
  progress(reader.Total());
  if (chmod_err != 0) return SysFail("chmod " + target, chmod_err);
  return {};
}

// Adds to `links` the path (below `prefix`) of every symbolic link in the
// directory open at `fd` and below it, never following one.
void collectLinks(int fd, const std::string& prefix,
                  std::unordered_set<std::string>& links) {
  const int own = ::dup(fd);
  if (own < 0) return;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(own), ::closedir);
  if (!d) {
    ::close(own);
    return;
  }
  while (const struct dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISLNK(st.st_mode)   ? DT_LNK
             : S_ISDIR(st.st_mode) ? DT_DIR
                                   : DT_REG;
    }
    if (type == DT_LNK) {
      links.insert(rel);
    } else if (type == DT_DIR) {
      UniqueFd sub(::openat(fd, name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.Valid()) collectLinks(sub.Get(), rel, links);
    }
  }
}

// The link in `links` on the way to `rel` (or `rel` itself), or empty.
std::string linkOnTheWay(const std::unordered_set<std::string>& links,
                         const std::string& rel) {
  for (size_t end = 0; end != std::string::npos;) {
    end = rel.find('/', end + 1);
    std::string prefix = rel.substr(0, end);
    if (links.contains(prefix)) return prefix;
  }
  return {};
}

// Before anything is written into an existing install directory (an
// upgrade's old build, a leftover), every path the archive would write
// there, and the manifest and scripts written beside its entries, is
// checked against the symbolic links the directory holds: one that would
// be reached through a link is refused with the failure the extraction
// would meet at it, and the directory stays as it is. A directory without
// links, the common case, costs one walk and no second pass over the
// archive.
Result<void> checkNoLinkInTheWay(const std::string& archive_path,
                                 const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) return Fail(dir + ": a symbolic link, not followed");
  UniqueFd root(
      ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.Valid()) return {};  // the extraction meets and names it
  std::unordered_set<std::string> links;
  collectLinks(root.Get(), "", links);
  if (links.empty()) return {};
  for (const char* beside : {"manifest.json", "postinstall.sh", "remove.sh"}) {
    std::string link = linkOnTheWay(links, beside);
    if (!link.empty()) return std::unexpected(linkRefusal(dir, beside, link));
  }
  Result<std::unique_ptr<PackageReader>> reader =
      PackageReader::Open(archive_path);
  if (!reader) return std::unexpected(reader.error());
  if (auto r = (*reader)->Start(PackageReader::Decoding::kInline); !r) return r;
  for (;;) {
    Result<std::optional<TarEntry>> next = (*reader)->Next();
    if (!next) return std::unexpected(next.error());
    if (!*next) return {};
    const TarEntry& entry = **next;
    if (entry.Kind == EntryKind::kOther) continue;
    std::string rel = CleanPath(entry.Name);
    if (rel == ".." || rel.starts_with("../")) continue;
    const std::string below = beneath(rel);
    std::string link = linkOnTheWay(links, below);
    if (!link.empty()) return std::unexpected(linkRefusal(dir, below, link));
  }
}

}  // namespace

Result<void> ExtractAll(PackageReader& reader, const std::string& dir,
                        const ProgressFn& progress) {
  Tree tree{dir, {}, {}, {}, {}};
  for (;;) {
    Result<std::optional<TarEntry>> next = reader.Next();
    if (!next) return std::unexpected(next.error());
    if (!*next) return {};
    const TarEntry& entry = **next;
    std::string rel = CleanPath(entry.Name);
    if (rel == ".." || rel.starts_with("../")) {
      PrintLine("Ignored : " + rel);
      continue;
    }
    if (auto r = tree.Open(); !r) return r;
    const std::string below = beneath(rel);
    switch (entry.Kind) {
      case EntryKind::kRegular:
        if (auto r = extractFile(reader, entry, tree, below, progress); !r)
          return r;
        break;
      case EntryKind::kDirectory:
        if (auto r = tree.Ensure(below, entry.Mode & 0777, below); !r) return r;
        break;
      case EntryKind::kOther:
        break;
    }
  }
}

Result<void> UnpackArchive(const std::string& archive_path,
                           const std::string& dir,
                           const std::string& description,
                           std::unique_ptr<PackageReader> ahead) {
  if (auto r = checkNoLinkInTheWay(archive_path, dir); !r) return r;
  Result<std::unique_ptr<PackageReader>> reader =
      ahead ? std::move(ahead) : PackageReader::Open(archive_path);
  if (!reader) return std::unexpected(reader.error());
  Result<int64_t> size = (*reader)->Size();
  if (!size) return std::unexpected(size.error());
  if (auto r = (*reader)->Start(); !r) return r;
  std::unique_ptr<ProgressBar> bar = NewInstallBar(*size, description);
  if (auto r = ExtractAll(**reader, dir, [&](int64_t n) { bar->Set(n); }); !r)
    return r;
  (void)bar->Finish();
  return {};
}

}  // namespace vorlets
