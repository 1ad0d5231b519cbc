#include "archive/decode_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "testutil/archive_builder.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

struct Taken {
  std::string Bytes;
  std::vector<std::pair<size_t, int64_t>> Pieces;  // size, consumed
  std::string Failure;
};

// Opens `path`, starts a decoder on it and takes pieces until the end or a
// failure (then once more, which must repeat it), or until `stop_after`
// pieces were taken. Each piece must stay intact while the next is taken.
Taken takeAll(const std::string& path, bool threaded, size_t stop_after = 0) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd.Valid());
  CountingReader counter{fd.Get(), 0};
  XzDecoder xz(&counter);
  EXPECT_TRUE(xz.Start(path));
  DecodeAhead ahead(&xz, threaded);
  Taken t;
  DecodeAhead::Piece old{};
  std::string old_copy;
  for (;;) {
    Result<DecodeAhead::Piece> p = ahead.Next();
    if (!p) {
      t.Failure = p.error().Message;
      Result<DecodeAhead::Piece> again = ahead.Next();
      EXPECT_FALSE(again);
      if (!again) {
        EXPECT_EQ(again.error().Message, t.Failure);
      }
      break;
    }
    if (old.Data != nullptr) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(old.Data), old.Size),
                old_copy);
    }
    t.Pieces.emplace_back(p->Size, p->Consumed);
    if (p->Size == 0) {
      Result<DecodeAhead::Piece> again = ahead.Next();
      EXPECT_TRUE(again && again->Size == 0);
      break;
    }
    old = *p;
    old_copy.assign(reinterpret_cast<const char*>(p->Data), p->Size);
    t.Bytes += old_copy;
    if (stop_after != 0 && t.Pieces.size() == stop_after) break;
  }
  return t;
}

// Text that compresses quickly, cut into `n` bytes.
std::string counting(size_t n, uint64_t from) {
  std::string s;
  s.reserve(n + 24);
  for (uint64_t i = from; s.size() < n; ++i) s += std::to_string(i * i) + ' ';
  s.resize(n);
  return s;
}

class DecodeAheadTest : public ::testing::Test {
 protected:
  testing::TempRoot root_;
  std::string path_ = root_.Dir() + "/data.xz";
};

TEST_F(DecodeAheadTest, PiecesAreThoseOfDecodingInTurn) {
  const std::string data = counting(9 * kDecodeChunk + 12345, 99);
  for (size_t block : {size_t{0}, size_t{1} << 20}) {
    SCOPED_TRACE(block);
    testing::WriteFile(path_, testing::XzCompress(data, block, 0));
    Taken inline_run = takeAll(path_, false);
    Taken ahead_run = takeAll(path_, true);
    EXPECT_EQ(inline_run.Failure, "");
    EXPECT_EQ(ahead_run.Bytes, data);
    EXPECT_EQ(inline_run.Bytes, data);
    EXPECT_EQ(ahead_run.Pieces.back().second,
              static_cast<int64_t>(testing::ReadFile(path_).size()));
    if (block == 0) {
      EXPECT_EQ(ahead_run.Pieces, inline_run.Pieces);
    }
  }
}

TEST_F(DecodeAheadTest, GoodBytesComeBeforeTheFailure) {
  const std::string data = counting(6 * kDecodeChunk, 7);
  std::string xz = testing::XzCompress(data, 0, 0);
  testing::WriteFile(path_, xz.substr(0, xz.size() * 2 / 3));
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded);
    Taken t = takeAll(path_, threaded);
    EXPECT_EQ(t.Failure, "xz: unexpected end of input");
    EXPECT_GT(t.Bytes.size(), kDecodeChunk);
    EXPECT_EQ(t.Bytes, data.substr(0, t.Bytes.size()));
  }
}

TEST_F(DecodeAheadTest, StopsWhenLeftEarly) {
  const std::string data = counting(8 * kDecodeChunk, 3);
  testing::WriteFile(path_, testing::XzCompress(data, 0, 0));
  Taken t = takeAll(path_, true, 1);
  EXPECT_EQ(t.Bytes, data.substr(0, kDecodeChunk));
}

// Bytes that don't compress, from a fixed seed.
std::string noise(size_t n) {
  std::string s(n, '\0');
  uint64_t x = 88172645463325252ull;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 32);
  }
  return s;
}

// Blocks in threads are fed to the decoder far ahead of its output; the
// count given with each piece still follows the output, as when reading in
// order: at least the compressed bytes behind it (as many as decoded, for
// data that doesn't compress), at most one read more, and the whole file at
// the end.
TEST_F(DecodeAheadTest, CountFollowsTheOutputOfBlocksInThreads) {
  const std::string data = noise(12 * (kDecodeChunk / 2));
  testing::WriteFile(path_, testing::XzCompress(data, kDecodeChunk / 2, 0));
  const auto size = static_cast<int64_t>(testing::ReadFile(path_).size());
  Taken t = takeAll(path_, true);
  ASSERT_EQ(t.Bytes, data);
  int64_t out = 0;
  int64_t last = 0;
  for (auto [n, consumed] : t.Pieces) {
    out += static_cast<int64_t>(n);
    SCOPED_TRACE(::testing::Message() << out << " " << consumed);
    EXPECT_GE(consumed, std::min(out, size));
    EXPECT_LE(consumed, out + static_cast<int64_t>(kDecodeChunk) + 4096);
    EXPECT_GE(consumed, last);
    last = consumed;
  }
  EXPECT_EQ(last, size);
}

// Blocks go to threads of their own only when they record their sizes (the
// threaded encoder's blocks do, a one-thread encoder's single block does
// not), and only for a decoder started threaded.
TEST_F(DecodeAheadTest, BlocksInThreadsOnlyWhenSizesAreRecorded) {
  const std::string data = counting(kDecodeChunk * 3 / 2, 5);
  struct Case {
    size_t Block;
    bool Threaded;
    bool InThreads;
  };
  for (const Case& c : {Case{0, true, false}, Case{1 << 20, true, true},
                        Case{1 << 20, false, false}}) {
    SCOPED_TRACE(::testing::Message() << c.Block << " " << c.Threaded);
    testing::WriteFile(path_, testing::XzCompress(data, c.Block, 0));
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    CountingReader counter{fd.Get(), 0};
    XzDecoder xz(&counter);
    ASSERT_TRUE(xz.Start(path_, c.Threaded));
    EXPECT_EQ(xz.BlocksInThreads(), c.InThreads);
    std::string out(data.size() + 1, '\0');
    size_t got = 0;
    for (;;) {
      Result<size_t> n = xz.Read(reinterpret_cast<uint8_t*>(out.data()) + got,
                                 out.size() - got);
      ASSERT_TRUE(n);
      if (*n == 0) break;
      got += *n;
    }
    EXPECT_EQ(out.substr(0, got), data);
  }
}

}  // namespace
}  // namespace vorlets
