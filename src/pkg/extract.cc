#include "pkg/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_set>

#include "base/clean_path.h"
#include "base/make_dirs.h"
#include "base/print.h"
#include "base/progress_bar.h"
#include "base/unique_fd.h"
#include "base/write_full.h"

namespace vorlets {
namespace {

// Directories this run has made or seen: later entries below them skip the
// checks. The set only grows with the archive's directories, not its files.
// The directory the last file went to stays open: the files of a directory
// follow each other in an archive, and each is opened relative to it, which
// spares the walk down the whole path for every file.
struct DirCache {
  std::unordered_set<std::string> Known;
  std::string Last;
  UniqueFd LastFd;

  Result<void> Ensure(const std::string& path, unsigned mode) {
    if (Known.contains(path)) return {};
    if (auto r = MakeDirs(path, mode); !r) return r;
    Known.insert(path);
    return {};
  }

  // A descriptor of the directory `path`, or AT_FDCWD when it can't be had.
  int Handle(const std::string& path) {
    if (LastFd.Valid() && Last == path) return LastFd.Get();
    LastFd = UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    Last = path;
    return LastFd.Valid() ? LastFd.Get() : AT_FDCWD;
  }
};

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

std::string parent(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<void> extractFile(PackageReader& reader, const TarEntry& entry,
                         const std::string& target, DirCache& dirs,
                         const ProgressFn& progress) {
  const std::string dir = parent(target);
  if (auto r = dirs.Ensure(dir, 0755); !r) return r;
  const size_t slash = target.rfind('/');
  int at = AT_FDCWD;
  const char* name = target.c_str();
  if (slash != std::string::npos && slash + 1 < target.size()) {
    at = dirs.Handle(dir);
    if (at != AT_FDCWD) name += slash + 1;
  }
  int raw;
  do {
    raw = ::openat(at, name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
                   entry.Mode & 0777);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return SysFail("open " + target, errno);
  UniqueFd fd(raw);
  int64_t pos = 0;
  int64_t written_out = 0;  // data before this offset was handed to writeback
  for (;;) {
    Result<DataBlock> block = reader.ReadBlock();
    if (!block) return std::unexpected(block.error());
    if (block->Bytes.empty() && block->Offset <= pos) break;
    if (block->Offset != pos) {  // a hole of a sparse entry
      if (::lseek(fd.Get(), block->Offset, SEEK_SET) < 0)
        return SysFail("seek " + target, errno);
      pos = block->Offset;
    }
    if (block->Bytes.empty()) continue;
    if (auto r = WriteFull(fd.Get(), block->Bytes, target); !r) return r;
    pos += static_cast<int64_t>(block->Bytes.size());
    if (pos - written_out >= kWritebackStep) {
      startWriteback(fd.Get(), written_out, pos);
      written_out = pos;
    }
  }
  if (pos >= kWritebackSmall) startWriteback(fd.Get(), written_out, pos);
  if (entry.Size > 0 && pos < entry.Size &&
      ::ftruncate(fd.Get(), entry.Size) != 0) {
    return SysFail("truncate " + target, errno);
  }
  // Set on the open file: the same file the data went to. The umask does
  // not apply to chmod, so the bits are exactly the entry's. A new file
  // mostly has them already (created with them, and no umask bit or default
  // ACL took any away); it is then left as it is.
  struct stat st {};
  const mode_t want = entry.Mode & 0777;
  int chmod_err = 0;
  if (::fstat(fd.Get(), &st) != 0 || (st.st_mode & 07777) != want) {
    chmod_err = ::fchmod(fd.Get(), want) == 0 ? 0 : errno;
  }
  (void)fd.Reset();  // a failed close is not reported
  progress(reader.Total());
  if (chmod_err != 0) return SysFail("chmod " + target, chmod_err);
  return {};
}

}  // namespace

Result<void> ExtractAll(PackageReader& reader, const std::string& dir,
                        const ProgressFn& progress) {
  DirCache dirs;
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
    if (auto r = dirs.Ensure(dir, 0755); !r) return r;
    std::string target = CleanPath(dir + "/" + rel);
    switch (entry.Kind) {
      case EntryKind::kRegular:
        if (auto r = extractFile(reader, entry, target, dirs, progress); !r)
          return r;
        break;
      case EntryKind::kDirectory:
        if (auto r = dirs.Ensure(target, entry.Mode & 0777); !r) return r;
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
