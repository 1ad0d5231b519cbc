/*
 * Turns a directory into an xz-compressed tar and reports its path, digest and manifest.
 * PackDirectory lists the tree, checks the manifest and both scripts against that list, fixes the
 * entry order and only then creates the temporary output file. From there bytes are pushed along a
 * chain: TarWriter hands file contents to libarchive, whose callback feeds XzEncoder, whose sink
 * updates the SHA-256 and writes the file. The stages have to be closed in that same order, tar,
 * xz, file, because closing one may still send bytes to the next.
 */
#include "repo/pack.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "archive/package_name.h"
#include "archive/sha256.h"
#include "archive/xz_encoder.h"
#include "base/read_file.h"
#include "base/replace_file.h"
#include "base/unique_fd.h"

namespace vorlets {
namespace {

constexpr size_t kReadChunk = 1 << 20;
// In archive order. archiveOrder takes each name as present, so a name added here also needs a
// check in PackDirectory before the tree is ordered.
constexpr const char* kRoleMembers[] = {"manifest.json", "postinstall.sh",
                                        "remove.sh"};

struct TreeEntry {
  std::string Name;  // relative to the directory; directories end in "/"
  std::string Path;  // on disk
  bool IsDir = false;
  uint32_t Mode = 0;
};

std::string KindText(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown file type";
}

struct DirFree {
  void operator()(DIR* d) const { closedir(d); }
};

// Every file and directory below `path`, depth first, in no order.
Result<void> walkTree(const std::string& path, const std::string& prefix,
                      std::vector<TreeEntry>& out) {
  std::unique_ptr<DIR, DirFree> dir(opendir(path.c_str()));
  if (!dir) return SysFail("open " + path, errno);
  for (;;) {
    // readdir returns null both at the end and on an error, so only an errno zeroed before the
    // call tells the two apart.
    errno = 0;
    struct dirent* d = readdir(dir.get());
    if (d == nullptr) {
      if (errno != 0) return SysFail("read " + path, errno);
      return {};
    }
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    std::string child = path + "/" + name;
    struct stat st;
    // Links aren't followed, so a link is seen as itself and refused below, even when it points to
    // a regular file or a directory.
    if (fstatat(dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return SysFail("stat " + child, errno);
    }
    if (S_ISDIR(st.st_mode)) {
      // The mask drops the file type but keeps setuid, setgid and sticky: 042755 becomes 02755.
      out.push_back({prefix + name + "/", child, true, st.st_mode & 07777});
      if (Result<void> r = walkTree(child, prefix + name + "/", out); !r) {
        return r;
      }
    } else if (S_ISREG(st.st_mode)) {
      out.push_back({prefix + name, child, false, st.st_mode & 07777});
    } else {
      return Fail(child + ": " + KindText(st.st_mode) +
                  "; only regular files and directories can be packed");
    }
  }
}

// Also matches a directory, whose Name is one character longer: "remove.sh" finds "remove.sh/",
// and the callers can report a wrong kind instead of a missing file. Deeper entries such as
// "lib/remove.sh" don't match.
const TreeEntry* findTop(const std::vector<TreeEntry>& tree,
                         std::string_view name) {
  for (const TreeEntry& e : tree) {
    if (e.Name == name || (e.IsDir && e.Name.size() == name.size() + 1 &&
                           e.Name.starts_with(name))) {
      return &e;
    }
  }
  return nullptr;
}

Result<Manifest> checkManifest(const std::string& dir,
                               const std::vector<TreeEntry>& tree) {
  const std::string path = dir + "/manifest.json";
  const TreeEntry* e = findTop(tree, "manifest.json");
  if (e == nullptr) return Fail(path + ": missing");
  if (e->IsDir) return Fail(path + ": not a regular file");
  Result<std::string> json = ReadFile(path, SIZE_MAX, O_NOFOLLOW);
  if (!json) return std::unexpected(json.error());
  Result<Manifest> m = DecodeManifest(*json);
  if (!m) return Fail(dir + "/" + m.error().Message);
  if (Result<void> r = ValidatePackageName(m->Name); !r) {
    return Fail(path + ": " + r.error().Message);
  }
  return m;
}

Result<void> checkScript(const std::string& dir,
                         const std::vector<TreeEntry>& tree,
                         std::string_view name) {
  const std::string path = dir + "/" + std::string(name);
  const TreeEntry* e = findTop(tree, name);
  if (e == nullptr) return Fail(path + ": missing");
  if (e->IsDir) return Fail(path + ": not a regular file");
  if ((e->Mode & 0111) == 0) return Fail(path + ": not executable");
  Result<std::string> head = ReadFile(path, 2, O_NOFOLLOW);
  if (!head) return std::unexpected(head.error());
  if (*head != "#!") return Fail(path + ": does not start with #!");
  return {};
}

// The archive's entries in their order: the three members with a role, then
// the rest sorted byte for byte by name.
std::vector<TreeEntry> archiveOrder(std::vector<TreeEntry> tree) {
  std::vector<TreeEntry> order;
  for (const char* role : kRoleMembers) {
    // Needs no test for end(): checkManifest and checkScript have already failed on a tree that
    // lacks one of these as a regular file.
    auto it = std::find_if(tree.begin(), tree.end(),
                           [&](const TreeEntry& e) { return e.Name == role; });
    order.push_back(std::move(*it));
    tree.erase(it);
  }
  std::sort(
      tree.begin(), tree.end(),
      [](const TreeEntry& a, const TreeEntry& b) { return a.Name < b.Name; });
  for (TreeEntry& e : tree) order.push_back(std::move(e));
  return order;
}

// An archive written into the tree it packs would be packed by the next run.
Result<void> checkOutsideTree(const std::string& dir, const std::string& out) {
  // The archive need not exist yet, so only its directory is resolved: "a.tar.xz" gives ".",
  // "/a.tar.xz" gives "/" and "out/a.tar.xz" gives "out".
  size_t slash = out.rfind('/');
  std::string out_dir = slash == std::string::npos ? "."
                        : slash == 0               ? "/"
                                                   : out.substr(0, slash);
  std::unique_ptr<char, decltype(&free)> tree(realpath(dir.c_str(), nullptr),
                                              &free);
  std::unique_ptr<char, decltype(&free)> where(
      realpath(out_dir.c_str(), nullptr), &free);
  if (!tree) return SysFail("realpath " + dir, errno);
  if (!where) return SysFail("open " + out, errno);
  std::string t = tree.get();
  std::string w = where.get();
  // Both paths are absolute with links resolved, so a text prefix decides. The added slash keeps
  // /src/app-out from counting as inside /src/app; "/" already ends in one.
  if (w == t || w.starts_with(t == "/" ? t : t + "/")) {
    return Fail(out + ": inside " + dir +
                ", so the next pack would hold it; write the archive "
                "elsewhere (-o)");
  }
  return {};
}

struct ArchiveWriteFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

// libarchive's tar writer, its output fed to the encoder.
class TarWriter {
 public:
  explicit TarWriter(XzEncoder* xz) : xz_(xz), a_(archive_write_new()) {}

  Result<void> Open() {
    if (!a_) return Fail("tar: cannot allocate memory");
    if (archive_write_set_format_pax_restricted(a_.get()) != ARCHIVE_OK ||
        archive_write_add_filter_none(a_.get()) != ARCHIVE_OK ||
        archive_write_open2(a_.get(), this, nullptr, &TarWriter::OnWrite,
                            nullptr, nullptr) != ARCHIVE_OK) {
      return failure();
    }
    return {};
  }

  // Writes one header and, for a file, exactly as many bytes as the header announces. The size
  // comes from fstat on the opened descriptor, so it belongs to the file being read, while the
  // mode is the one the walk saw.
  Result<void> Add(const TreeEntry& t, int64_t mtime) {
    UniqueFd fd;
    struct stat st {};
    if (!t.IsDir) {
      // The path may have changed since the walk: O_NOFOLLOW refuses a link put in its place, and
      // the check after fstat refuses another kind of file.
      fd = UniqueFd(open(t.Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (!fd.Valid()) return SysFail("open " + t.Path, errno);
      if (fstat(fd.Get(), &st) != 0) return SysFail("stat " + t.Path, errno);
      if (!S_ISREG(st.st_mode)) {
        return Fail(t.Path + ": changed while being packed");
      }
    }
    std::unique_ptr<struct archive_entry, EntryFree> e(archive_entry_new());
    archive_entry_set_pathname(e.get(), t.Name.c_str());
    archive_entry_set_filetype(e.get(), t.IsDir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e.get(), t.Mode);
    archive_entry_set_size(e.get(), t.IsDir ? 0 : st.st_size);
    archive_entry_set_mtime(e.get(), mtime, 0);
    archive_entry_set_uid(e.get(), 0);
    archive_entry_set_gid(e.get(), 0);
    // Warnings are accepted: libarchive's codes grow more negative with severity, so only worse
    // results stop the pack.
    if (archive_write_header(a_.get(), e.get()) < ARCHIVE_WARN) {
      return failure();
    }
    if (t.IsDir) return {};
    std::unique_ptr<char[]> buf(new char[kReadChunk]);
    int64_t left = st.st_size;
    // A file of 2.5 MiB takes at least three reads, of up to 1 MiB, 1 MiB and 0.5 MiB. Capping at
    // left ignores bytes appended after fstat, while an early end fails, since the entry would be
    // shorter than its header says.
    while (left > 0) {
      ssize_t n =
          read(fd.Get(), buf.get(),
               static_cast<size_t>(std::min<int64_t>(left, kReadChunk)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SysFail("read " + t.Path, errno);
      if (n == 0) return Fail(t.Path + ": changed while being packed");
      if (archive_write_data(a_.get(), buf.get(), static_cast<size_t>(n)) !=
          n) {
        return failure();
      }
      left -= n;
    }
    return {};
  }

  // Writes the end of the tar stream and what libarchive still buffers, through OnWrite, so the
  // encoder must not be finished before this.
  Result<void> Close() {
    if (archive_write_close(a_.get()) != ARCHIVE_OK) return failure();
    return {};
  }

 private:
  // Called by libarchive when it has output. The encoder's error is kept in sink_error_ because
  // libarchive carries just a number and a text; -1 makes the current archive call fail, and
  // failure() then returns the kept error without the "tar: " prefix.
  static la_ssize_t OnWrite(struct archive* a, void* self, const void* buf,
                            size_t n) {
    TarWriter* w = static_cast<TarWriter*>(self);
    Result<void> r =
        w->xz_->Write(std::string_view(static_cast<const char*>(buf), n));
    if (!r) {
      w->sink_error_ = r.error();
      archive_set_error(a, EIO, "%s", r.error().Message.c_str());
      return -1;
    }
    return static_cast<la_ssize_t>(n);
  }

  std::unexpected<Error> failure() {
    if (sink_error_) return std::unexpected(*sink_error_);
    const char* text = a_ ? archive_error_string(a_.get()) : nullptr;
    return Fail(std::string("tar: ") + (text ? text : "write failed"));
  }

  XzEncoder* xz_;
  std::optional<Error> sink_error_;
  // Declared last so that it is destroyed first: freeing an archive that isn't closed may still
  // write through OnWrite, which uses xz_ and sink_error_.
  std::unique_ptr<struct archive, ArchiveWriteFree> a_;
};

}  // namespace

Result<Packed> PackDirectory(const std::string& dir, const PackOptions& opts) {
  std::vector<TreeEntry> tree;
  if (Result<void> r = walkTree(dir, "", tree); !r) {
    return std::unexpected(r.error());
  }
  Result<Manifest> m = checkManifest(dir, tree);
  if (!m) return std::unexpected(m.error());
  for (const char* script : {"postinstall.sh", "remove.sh"}) {
    if (Result<void> r = checkScript(dir, tree, script); !r) {
      return std::unexpected(r.error());
    }
  }
  std::vector<TreeEntry> order = archiveOrder(std::move(tree));

  Packed packed;
  packed.Path = opts.Output.empty() ? m->Name + ".tar.xz" : opts.Output;
  packed.Meta = std::move(*m);
  if (Result<void> r = checkOutsideTree(dir, packed.Path); !r) {
    return std::unexpected(r.error());
  }
  // The process id keeps packs running side by side apart: hello.tar.xz in process 4711 gives
  // hello.tar.xz.tmp-4711-3 for n = 3.
  const std::string temp_prefix =
      packed.Path + ".tmp-" + std::to_string(getpid()) + "-";
  Result<ReplacingFile> file = ReplacingFile::Create(
      packed.Path, [&](int n) { return temp_prefix + std::to_string(n); }, 0666,
      packed.Path);
  if (!file) return std::unexpected(file.error());

  Sha256 sha;
  // The digest is taken of the compressed bytes on their way to the file, so the archive isn't
  // read again. The lambda refers to sha and file, which are declared before xz and so outlive it.
  XzEncoder xz([&](std::string_view bytes) {
    sha.Update(bytes);
    return file->Write(bytes);
  });
  if (Result<void> r = xz.Start(kPackPreset, opts.BlockSize, opts.Threads);
      !r) {
    return std::unexpected(r.error());
  }
  TarWriter tar(&xz);
  if (Result<void> r = tar.Open(); !r) return std::unexpected(r.error());
  for (const TreeEntry& e : order) {
    if (Result<void> r = tar.Add(e, opts.Mtime); !r) {
      return std::unexpected(r.error());
    }
  }
  if (Result<void> r = tar.Close(); !r) return std::unexpected(r.error());
  if (Result<void> r = xz.Finish(); !r) return std::unexpected(r.error());
  if (Result<void> r = file->Commit(); !r) return std::unexpected(r.error());
  // Taken after Finish, since the encoder may pass on its last bytes only there.
  packed.Sha256 = sha.HexDigest();
  return packed;
}

}  // namespace vorlets
