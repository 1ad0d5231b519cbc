/*
 * Presents an xz-compressed tar file as a sequence of entries and data blocks. libarchive parses
 * the tar and pulls its input through ReadCallback, which has xz_ decode the next piece into out_.
 * Call Start once after Open, then Next for each entry and ReadBlock repeatedly for that entry's
 * data; Size needs only the open file.
 */
#include "install/package_reader.h"

#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace vorlets {
namespace {

constexpr size_t kDecodedSize = 1 << 20;

}  // namespace

// Members are initialized in the order the class declares them: fd_ has to precede counter_, which
// borrows its descriptor.
PackageReader::PackageReader(std::string path, UniqueFd fd)
    : path_(std::move(path)), fd_(std::move(fd)), counter_{fd_.Get(), 0}, xz_(&counter_) {}

PackageReader::~PackageReader() {
  // The tar reader goes first: its close path may still call back.
  tar_.reset();
}

Result<std::unique_ptr<PackageReader>> PackageReader::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SysFail("open " + path, errno);
  return std::unique_ptr<PackageReader>(new PackageReader(path, UniqueFd(fd)));
}

// This is the compressed size on disk, not that of the unpacked content.
Result<int64_t> PackageReader::Size() const {
  struct stat st {};
  if (fstat(fd_.Get(), &st) != 0) return SysFail("stat " + path_, errno);
  return static_cast<int64_t>(st.st_size);
}

// A result of 0 tells libarchive that the input has ended, -1 that it failed. The buffer must stay
// valid after the return, which is why out_ is a member.
la_ssize_t PackageReader::ReadCallback(struct archive* a, void* self, const void** buf) {
  auto* r = static_cast<PackageReader*>(self);
  Result<size_t> n = r->xz_.Read(r->out_.get(), kDecodedSize);
  if (!n) {
    r->xz_error_ = n.error();
    archive_set_error(a, EIO, "%s", n.error().Message.c_str());
    return -1;
  }
  *buf = r->out_.get();
  return static_cast<la_ssize_t>(*n);
}

Error PackageReader::TarError() {
  // The decoder's own error names the cause, so it takes precedence over libarchive's text.
  if (xz_error_) return *xz_error_;
  const char* text = archive_error_string(tar_.get());
  return Error{text != nullptr ? text : "tar: unreadable archive"};
}

Result<void> PackageReader::Start() {
  if (auto r = xz_.Start(path_); !r) return r;
  out_.reset(new uint8_t[kDecodedSize]);
  tar_.reset(archive_read_new());
  if (!tar_) return Fail("tar: cannot allocate memory");
  archive_read_support_format_tar(tar_.get());
  // Lets input that decodes to no bytes open as an archive without entries.
  archive_read_support_format_empty(tar_.get());
  if (archive_read_open(tar_.get(), this, nullptr, &ReadCallback, nullptr) != ARCHIVE_OK) {
    return std::unexpected(TarError());
  }
  return {};
}

Result<std::optional<TarEntry>> PackageReader::Next() {
  struct archive_entry* e = nullptr;
  int r = archive_read_next_header(tar_.get(), &e);
  if (r == ARCHIVE_EOF) return std::optional<TarEntry>();
  // Worse results have lower codes, so an entry that only raised a warning is still returned.
  if (r < ARCHIVE_WARN) return std::unexpected(TarError());
  TarEntry entry;
  const char* name = archive_entry_pathname(e);
  if (name == nullptr) name = archive_entry_pathname_utf8(e);
  if (name != nullptr) entry.Name = name;
  mode_t type = archive_entry_filetype(e);
  // Hard links, symbolic links and device nodes keep the Kind that TarEntry starts with.
  if (type == AE_IFREG && archive_entry_hardlink(e) == nullptr) {
    entry.Kind = EntryKind::kRegular;
  } else if (type == AE_IFDIR) {
    entry.Kind = EntryKind::kDirectory;
  }
  entry.Mode = static_cast<uint32_t>(archive_entry_perm(e)) & 07777;
  entry.Size = archive_entry_size(e);
  return entry;
}

Result<DataBlock> PackageReader::ReadBlock() {
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  int r = archive_read_data_block(tar_.get(), &buf, &size, &offset);
  // A default DataBlock marks the end of the entry's data. Otherwise the bytes belong to
  // libarchive and last only until the next read on the archive.
  if (r == ARCHIVE_EOF) return DataBlock{};
  if (r < ARCHIVE_WARN) return std::unexpected(TarError());
  return DataBlock{std::string_view(static_cast<const char*>(buf), size), offset};
}

}  // namespace vorlets
