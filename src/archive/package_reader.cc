#include "archive/package_reader.h"

#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace vorlets {
namespace {

// A pass that stops early (the manifest, the first entry) decodes no more
// than it reads, a small piece at a time.
constexpr size_t kInlinePiece = size_t{64} << 10;

// Pieces the decoder may run ahead of the reader: the threaded decoder keeps
// whole blocks ahead by itself; a single-block archive, decoded in one
// thread, may get 14 MiB ahead, about what it decodes while a cached
// archive of hundreds of megabytes is hashed.
constexpr size_t kPoolThreaded = 4;
constexpr size_t kPoolOneThread = 16;

}  // namespace

PackageReader::PackageReader(std::string path, UniqueFd fd)
    : path_(std::move(path)),
      fd_(std::move(fd)),
      counter_{fd_.Get(), 0},
      xz_(&counter_) {}

PackageReader::~PackageReader() {
  // The tar reader goes first: its close path may still call back.
  tar_.reset();
  // The decoding threads stop before the file they read is closed.
  blocks_.reset();
  ahead_.reset();
}

Result<std::unique_ptr<PackageReader>> PackageReader::Open(
    const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SysFail("open " + path, errno);
  return std::unique_ptr<PackageReader>(new PackageReader(path, UniqueFd(fd)));
}

Result<int64_t> PackageReader::Size() const {
  struct stat st {};
  if (fstat(fd_.Get(), &st) != 0) return SysFail("stat " + path_, errno);
  return static_cast<int64_t>(st.st_size);
}

la_ssize_t PackageReader::ReadCallback(struct archive* a, void* self,
                                       const void** buf) {
  auto* r = static_cast<PackageReader*>(self);
  int next = r->cur_ ^ 1;
  Result<DecodeAhead::Piece> piece = DecodeAhead::Piece{};
  int block = -1;
  if (r->blocks_) {
    Result<BlockDecoder::Piece> p = r->blocks_->Next();
    if (p) {
      piece = DecodeAhead::Piece{p->Data, p->Size, p->Consumed};
      block = p->Block;
    } else {
      piece = std::unexpected(p.error());
    }
  } else {
    piece = r->ahead_->Next();
  }
  if (!piece) {
    r->xz_error_ = piece.error();
    archive_set_error(a, EIO, "%s", piece.error().Message.c_str());
    return -1;
  }
  r->consumed_ = piece->Consumed;
  r->out_block_[next] = block;
  r->out_[next] = piece->Data;
  r->out_start_[next] = r->supplied_;
  r->out_len_[next] = piece->Size;
  r->supplied_ += static_cast<int64_t>(piece->Size);
  r->cur_ = next;
  static const uint8_t kNothing = 0;
  *buf = piece->Data != nullptr ? piece->Data : &kNothing;
  return static_cast<la_ssize_t>(piece->Size);
}

bool PackageReader::CopyOut(int64_t offset, size_t n, uint8_t* dst) const {
  for (int b : {cur_ ^ 1, cur_}) {
    int64_t start = out_start_[b];
    int64_t end = start + static_cast<int64_t>(out_len_[b]);
    if (n == 0) return true;
    if (offset < start || offset >= end) continue;
    size_t take = std::min(n, static_cast<size_t>(end - offset));
    std::memcpy(dst, out_[b] + (offset - start), take);
    dst += take;
    offset += static_cast<int64_t>(take);
    n -= take;
  }
  return n == 0;
}

namespace {

// A tar number field: octal digits (leading blanks allowed), or base-256
// when the first byte has its high bit set. -1 when unreadable.
int64_t tarNumber(const uint8_t* field, size_t len) {
  if (field[0] & 0x80) {
    if (field[0] & 0x40) return -1;  // negative
    int64_t v = field[0] & 0x3F;
    for (size_t i = 1; i < len; ++i) {
      if (v > (INT64_MAX >> 8)) return -1;
      v = (v << 8) | field[i];
    }
    return v;
  }
  size_t i = 0;
  while (i < len && (field[i] == ' ' || field[i] == 0)) ++i;
  int64_t v = 0;
  for (; i < len && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (v > (INT64_MAX >> 3)) return -1;
    v = v * 8 + (field[i] - '0');
  }
  return v;
}

}  // namespace

// The tar reader does not report an entry's type flag as such (it maps
// contiguous and unknown flags to regular files, and a regular file whose
// name ends in "/" to a directory). The flag is read from the raw headers:
// from the start of the entry's header sequence, past the extension headers
// (pax, GNU long names, ...) to the entry's own header. When those bytes are
// no longer in the decode buffers (header sequences of megabytes), nullopt.
std::optional<char> PackageReader::RawTypeFlag() const {
  int64_t offset = archive_read_header_position(tar_.get());
  const int64_t data = archive_filter_bytes(tar_.get(), 0);
  uint8_t header[512];
  while (offset >= 0 && offset + 512 <= data) {
    if (!CopyOut(offset, sizeof header, header)) return std::nullopt;
    char flag = static_cast<char>(header[156]);
    if (flag == 0 || std::strchr("AgKLVXx", flag) == nullptr) return flag;
    int64_t size = tarNumber(header + 124, 12);
    if (size < 0) return std::nullopt;
    offset += 512 + (size + 511) / 512 * 512;
  }
  return std::nullopt;
}

Error PackageReader::TarError() {
  if (xz_error_) return *xz_error_;
  const char* text = archive_error_string(tar_.get());
  return Error{text != nullptr ? text : "tar: unreadable archive"};
}

Result<void> PackageReader::StartDecoding(Decoding decoding) {
  if (!decoding_ && decoding == Decoding::kAhead) {
    blocks_ = BlockDecoder::Open(fd_.Get(), path_);
    if (blocks_) {
      decoding_ = Result<void>{};
      consumed_ = blocks_->StartConsumed();
    }
  }
  if (!decoding_) {
    decoding_ = xz_.Start(path_, decoding == Decoding::kAhead);
    if (*decoding_) {
      consumed_ = counter_.Total;
      const bool whole = decoding == Decoding::kAhead;
      const size_t pool =
          whole && !xz_.BlocksInThreads() ? kPoolOneThread : kPoolThreaded;
      ahead_ = std::make_unique<DecodeAhead>(
          &xz_, whole, whole ? kDecodeChunk : kInlinePiece, pool);
    }
  }
  return *decoding_;
}

Result<void> PackageReader::Start(Decoding decoding) {
  if (auto r = StartDecoding(decoding); !r) return r;
  tar_.reset(archive_read_new());
  if (!tar_) return Fail("tar: cannot allocate memory");
  archive_read_support_format_tar(tar_.get());
  archive_read_support_format_empty(tar_.get());
  if (archive_read_open(tar_.get(), this, nullptr, &ReadCallback, nullptr) !=
      ARCHIVE_OK) {
    return std::unexpected(TarError());
  }
  return {};
}

Result<std::optional<TarEntry>> PackageReader::Next() {
  struct archive_entry* e = nullptr;
  int r = archive_read_next_header(tar_.get(), &e);
  if (r == ARCHIVE_EOF) return std::optional<TarEntry>();
  // A damaged header comes as ARCHIVE_RETRY, after which the reader would
  // look for the next good header and silently drop what lay between.
  if (r < ARCHIVE_WARN || r == ARCHIVE_RETRY)
    return std::unexpected(TarError());
  TarEntry entry;
  const char* name = archive_entry_pathname(e);
  if (name == nullptr) name = archive_entry_pathname_utf8(e);
  if (name != nullptr) entry.Name = name;
  if (std::optional<char> flag = RawTypeFlag()) {
    if (*flag == '0' || (*flag == 0 && !entry.Name.ends_with('/'))) {
      entry.Kind = EntryKind::kRegular;
    } else if (*flag == '5' || *flag == 0) {
      entry.Kind = EntryKind::kDirectory;
    }
  } else {
    mode_t type = archive_entry_filetype(e);
    if (type == AE_IFREG && archive_entry_hardlink(e) == nullptr &&
        archive_entry_sparse_count(e) == 0) {
      entry.Kind = EntryKind::kRegular;
    } else if (type == AE_IFDIR) {
      entry.Kind = EntryKind::kDirectory;
    }
  }
  sparse_ = archive_entry_sparse_count(e) != 0;
  entry.Mode = static_cast<uint32_t>(archive_entry_perm(e)) & 07777;
  entry.Size = archive_entry_size(e);
  return entry;
}

Result<DataBlock> PackageReader::ReadBlock() {
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  int r = archive_read_data_block(tar_.get(), &buf, &size, &offset);
  if (r == ARCHIVE_EOF) return DataBlock{};
  if (r < ARCHIVE_WARN) return std::unexpected(TarError());
  DataBlock block{std::string_view(static_cast<const char*>(buf), size),
                  offset};
  if (writing_ahead_ && size > 0) {
    // The bytes lie in one of the two decode buffers, or in the tar
    // reader's own (then they were not written ahead).
    const auto* p = static_cast<const uint8_t*>(buf);
    for (int b : {0, 1}) {
      if (out_[b] != nullptr && p >= out_[b] && p < out_[b] + out_len_[b]) {
        block.Written = blocks_->WrittenAhead(out_block_[b], &block.WriteError);
        break;
      }
    }
  }
  return block;
}

void PackageReader::WriteAhead(int fd, int64_t size) {
  if (!blocks_ || sparse_ || size <= 0) return;
  writing_ahead_ =
      blocks_->WriteAhead(fd, archive_filter_bytes(tar_.get(), 0), size);
}

void PackageReader::EndWriteAhead() {
  if (!writing_ahead_) return;
  blocks_->EndWriteAhead();
  writing_ahead_ = false;
}

std::unique_ptr<PackageReader> OpenDecodingAhead(const std::string& path) {
  Result<std::unique_ptr<PackageReader>> reader = PackageReader::Open(path);
  if (!reader || !(*reader)->StartDecoding()) return nullptr;
  return std::move(*reader);
}

}  // namespace vorlets
