/*
 * Builds package archives for the tests. Entries are written as a tar archive into a string by
 * libarchive, and that string is compressed by liblzma before it goes to a file. The standard
 * package comes from a Python script instead, and the number of xz blocks is read from the output
 * of the xz tool. The in-memory builders throw std::runtime_error on failure, while the two that
 * run a command report it in their return value.
 */
#include "testutil/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace vorlets::testing {

ArchiveEntry File(std::string name, std::string data, int mode) {
  return ArchiveEntry{std::move(name), std::move(data), '0', mode, ""};
}
ArchiveEntry Dir(std::string name, int mode) {
  return ArchiveEntry{std::move(name), "", '5', mode, ""};
}
ArchiveEntry Symlink(std::string name, std::string target) {
  return ArchiveEntry{std::move(name), "", '2', 0777, std::move(target)};
}

namespace {

// The write callback of libarchive. It must return the number of bytes it took, and a string takes
// them all.
la_ssize_t Append(struct archive*, void* out, const void* buf, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

// Status codes of libarchive are 0 for success and negative for trouble, with warnings closest to
// 0, so this lets success and warnings pass and throws on the rest.
void Check(int r, struct archive* a) {
  if (r < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
}

}  // namespace

std::string BuildTar(const std::vector<ArchiveEntry>& entries,
                     TarFormat format) {
  std::string out;
  struct archive* a = archive_write_new();
  switch (format) {
    case TarFormat::kUstar:
      archive_write_set_format_ustar(a);
      break;
    case TarFormat::kPax:
      // Restricted pax adds extended headers only for entries that a plain ustar header can't
      // describe.
      archive_write_set_format_pax_restricted(a);
      break;
    case TarFormat::kGnu:
      archive_write_set_format_gnutar(a);
      break;
  }
  // Keeps libarchive from padding the last block of output to its full block size.
  archive_write_set_bytes_in_last_block(a, 1);
  // Append writes into out through this pointer, so out must live until the archive is closed.
  Check(archive_write_open(a, &out, nullptr, &Append, nullptr), a);
  for (const ArchiveEntry& e : entries) {
    struct archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.Name.c_str());
    archive_entry_set_perm(ae, static_cast<mode_t>(e.Mode));
    // A fixed time keeps the output independent of the clock.
    archive_entry_set_mtime(ae, 1700000000, 0);
    switch (e.Type) {
      case '5':
        archive_entry_set_filetype(ae, AE_IFDIR);
        break;
      case '2':
        archive_entry_set_filetype(ae, AE_IFLNK);
        archive_entry_set_symlink(ae, e.Link.c_str());
        break;
      case '1':
        // A hard link is a regular file entry with a link target; it gets no size because its
        // content belongs to the target.
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_hardlink(ae, e.Link.c_str());
        break;
      case '6':
        archive_entry_set_filetype(ae, AE_IFIFO);
        break;
      default:
        archive_entry_set_filetype(ae, AE_IFREG);
        // The tar header stores the size ahead of the data, so it has to be known before the
        // header is written.
        archive_entry_set_size(ae, static_cast<la_int64_t>(e.Data.size()));
    }
    Check(archive_write_header(a, ae), a);
    if (e.Type == '0' && !e.Data.empty()) {
      // The return value is a byte count, not a status. A negative one is passed on as
      // ARCHIVE_FATAL so that Check throws with the archive's own message.
      if (archive_write_data(a, e.Data.data(), e.Data.size()) < 0)
        Check(ARCHIVE_FATAL, a);
    }
    archive_entry_free(ae);
  }
  // Closing writes the end of the archive, so out is complete only after this. It is checked
  // before the free, as the error text belongs to the handle.
  Check(archive_write_close(a), a);
  archive_write_free(a);
  return out;
}

std::string XzCompress(const std::string& data, size_t block_size,
                       uint32_t preset) {
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret ret;
  if (block_size == 0) {
    ret = lzma_easy_encoder(&strm, preset, LZMA_CHECK_CRC64);
  } else {
    // The threaded encoder starts a new block every block_size bytes: 250 bytes with a size of 100
    // give blocks of 100, 100 and 50.
    lzma_mt mt{};
    mt.threads = 2;
    mt.block_size = block_size;
    mt.preset = preset;
    mt.check = LZMA_CHECK_CRC64;
    ret = lzma_stream_encoder_mt(&strm, &mt);
  }
  if (ret != LZMA_OK) throw std::runtime_error("lzma encoder");
  std::string out;
  uint8_t buf[1 << 16];
  strm.next_in = reinterpret_cast<const uint8_t*>(data.data());
  strm.avail_in = data.size();
  do {
    strm.next_out = buf;
    strm.avail_out = sizeof buf;
    // All input is set before the loop, so LZMA_FINISH is right from the first call. LZMA_OK means
    // there is more output to fetch; the last round usually fills only part of buf, hence the
    // subtraction.
    ret = lzma_code(&strm, LZMA_FINISH);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - strm.avail_out);
  } while (ret == LZMA_OK);
  // Frees the encoder before the check below can throw.
  lzma_end(&strm);
  if (ret != LZMA_STREAM_END) throw std::runtime_error("lzma encode");
  return out;
}

void WritePackage(const std::string& path,
                  const std::vector<ArchiveEntry>& entries, TarFormat format,
                  size_t block_size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << XzCompress(BuildTar(entries, format), block_size);
}

bool WriteTestPackage(const std::string& path, const std::string& realname,
                      const std::string& version, const std::string& family,
                      uint64_t serial,
                      const std::vector<std::string>& dependencies) {
  // Wraps a word for the shell. A single quote can't stand inside single quotes, so it closes
  // them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
  auto quoted = [](const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  std::string cmd =
      "python3 " +
      quoted(std::string(VORLETS_SOURCE_DIR) + "/tests/e2e/mkpkg.py") + " " +
      quoted(path) + " --package " + quoted(realname) + " " + quoted(version) +
      " " + quoted(family) + " " + std::to_string(serial);
  for (const std::string& d : dependencies) {
    cmd += ' ';
    cmd += quoted(d);
  }
  return std::system(cmd.c_str()) == 0;
}

int XzBlockCount(const std::string& path) {
  std::string cmd = "xz --robot --list '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char line[4096];
  int blocks = -1;
  while (fgets(line, sizeof line, p) != nullptr) {
    int streams = 0;
    // With --robot, xz prints tab-separated lines, and the totals line starts with the stream and
    // block counts: 1 and 3 there give 3. Other lines don't match, and without a totals line the
    // result stays -1.
    if (std::sscanf(line, "totals\t%d\t%d", &streams, &blocks) == 2) break;
  }
  pclose(p);
  return blocks;
}

}  // namespace vorlets::testing
