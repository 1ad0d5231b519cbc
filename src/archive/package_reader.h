// Reading a package archive: the file, a CountingReader over it, the xz
// decoder running ahead in a thread of its own (DecodeAhead) and libarchive's
// tar reader (ustar, pax, GNU) fed from the decoded stream through a read
// callback. One streaming pass, entry by entry; an entry's data is handed
// out in blocks that point into the decode buffers.
#pragma once

#include <archive.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/block_decoder.h"
#include "archive/counting_reader.h"
#include "archive/decode_ahead.h"
#include "archive/xz_decoder.h"
#include "base/error.h"
#include "base/unique_fd.h"

namespace vorlets {

enum class EntryKind { kRegular, kDirectory, kOther };

// The entry's kind follows its header's type flag: "0" is a regular file,
// the old-style NUL flag a regular file or (name ending in "/") a directory,
// "5" a directory, every other flag (links, devices, FIFOs, contiguous and
// sparse files, unknown flags) something that is not extracted.
struct TarEntry {
  std::string Name;  // as the tar reader reports it, not cleaned
  EntryKind Kind = EntryKind::kOther;
  uint32_t Mode = 0;  // permission bits and set-ID/sticky bits
  int64_t Size = 0;
};

// One piece of an entry's data at `Offset` within the file (sparse entries
// leave gaps between pieces). Empty at the end of the entry. `Written`: the
// bytes were written to the file already (PackageReader::WriteAhead), or,
// when `WriteError` is not 0, that write failed with that errno.
struct DataBlock {
  std::string_view Bytes;
  int64_t Offset = 0;
  bool Written = false;
  int WriteError = 0;
};

class PackageReader {
 public:
  // Opens the archive file. Failure: "open PATH: <system text>".
  static Result<std::unique_ptr<PackageReader>> Open(const std::string& path);
  ~PackageReader();
  PackageReader(const PackageReader&) = delete;
  PackageReader& operator=(const PackageReader&) = delete;

  // The file's size in bytes. Failure: "stat PATH: <system text>".
  Result<int64_t> Size() const;

  // Starts the decompressor (verifying the stream header) and the tar reader.
  // kAhead decodes in a thread of its own, ahead of the reader, for a pass
  // over the whole archive, on every core; kInline decodes only as the
  // reader asks, in one thread and in small pieces, for a pass that stops
  // early (the manifest).
  enum class Decoding { kAhead, kInline };
  Result<void> Start(Decoding decoding = Decoding::kAhead);

  // Starts the decompressor alone, so that decoding runs ahead while the
  // caller does something else first (checks the file's hash): nothing
  // decoded reaches the tar reader before Start. Start then opens only the
  // tar reader and returns this call's failure, if any, again.
  Result<void> StartDecoding(Decoding decoding = Decoding::kAhead);

  // The next entry, or nullopt at the regular end of the archive.
  Result<std::optional<TarEntry>> Next();

  // The next block of the current entry's data.
  Result<DataBlock> ReadBlock();

  // Lets the current entry's data, where it lies in blocks of the archive
  // not decoded yet (or not handed to the tar reader yet), be written to
  // `fd` at its offsets by the threads that decode those blocks, as soon as
  // each is decoded; ReadBlock then hands those bytes out as `Written`.
  // Only for a regular entry whose data is one run of bytes (not sparse),
  // in an archive decoded block by block (BlockDecoder); otherwise nothing
  // changes. EndWriteAhead, before `fd` is closed, returns once nothing
  // writes to it any more.
  void WriteAhead(int fd, int64_t size);
  void EndWriteAhead();

  // Compressed bytes taken from the file for the decoded bytes handed to the
  // tar reader so far (XzDecoder::Consumed: the decoder's read-ahead
  // included, its run-ahead into later buffers and blocks not).
  int64_t Total() const { return consumed_; }

 private:
  explicit PackageReader(std::string path, UniqueFd fd);
  static la_ssize_t ReadCallback(struct archive*, void* self, const void** buf);
  Error TarError();
  bool CopyOut(int64_t offset, size_t n, uint8_t* dst) const;
  std::optional<char> RawTypeFlag() const;

  struct ArchiveFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
  };
  std::string path_;
  UniqueFd fd_;
  CountingReader counter_;
  XzDecoder xz_;
  std::optional<Result<void>> decoding_;  // set by StartDecoding
  std::unique_ptr<DecodeAhead> ahead_;
  std::unique_ptr<BlockDecoder> blocks_;  // instead of ahead_, when it can
  bool sparse_ = false;                   // the current entry's data has holes
  bool writing_ahead_ = false;  // WriteAhead is on for the current entry
  int64_t consumed_ = 0;
  // The last two decoded pieces, used in turn: the tar reader may still hold
  // the previous one while the next is taken, and the raw headers of the
  // entry just read are looked up in them.
  const uint8_t* out_[2] = {nullptr, nullptr};
  int64_t out_start_[2] = {0, 0};  // offset of each buffer in the tar stream
  size_t out_len_[2] = {0, 0};
  int out_block_[2] = {-1, -1};  // the block of each, from blocks_
  int cur_ = 1;
  int64_t supplied_ = 0;           // tar bytes handed to the tar reader so far
  std::optional<Error> xz_error_;  // a decoder failure met inside the callback
  std::unique_ptr<struct archive, ArchiveFree> tar_;
};

// The archive at `path`, opened and decoding ahead (StartDecoding) while the
// caller checks it. nullptr when it can't be opened or its stream header is
// bad: the caller then opens it afresh and meets the failure where it
// always does.
std::unique_ptr<PackageReader> OpenDecodingAhead(const std::string& path);

}  // namespace vorlets
