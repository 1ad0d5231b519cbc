#include "archive/block_decoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "testutil/archive_builder.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

// Text in which every stretch of a few bytes says where it is.
std::string placed(size_t n) {
  std::string s;
  s.reserve(n + 24);
  for (size_t i = 0; s.size() < n; ++i) s += std::to_string(i) + ' ';
  s.resize(n);
  return s;
}

class BlockDecoderTest : public ::testing::Test {
 protected:
  UniqueFd OpenFile() {
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd.Valid());
    return fd;
  }
  testing::TempRoot root_;
  std::string path_ = root_.Dir() + "/data.xz";
};

// The pieces are the stream's bytes in order, none across a block's end or
// above the piece size; each stays intact while the next is taken; the
// count rises with them to the file's size. With far more blocks than may be
// decoded at a time, blocks are released as the reader moves on.
TEST_F(BlockDecoderTest, PiecesAreTheStreamInOrder) {
  const size_t block = 48 << 10;
  const std::string data = placed(300 * block + 777);
  testing::WriteFile(path_, testing::XzCompress(data, block, 0));
  const auto file_size = static_cast<int64_t>(testing::ReadFile(path_).size());
  UniqueFd fd = OpenFile();
  std::unique_ptr<BlockDecoder> d = BlockDecoder::Open(fd.Get(), path_);
  ASSERT_NE(d, nullptr);
  std::string got;
  BlockDecoder::Piece old{};
  std::string old_copy;
  int64_t last = d->StartConsumed();
  for (;;) {
    Result<BlockDecoder::Piece> p = d->Next();
    ASSERT_TRUE(p) << p.error().Message;
    if (old.Data != nullptr) {
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(old.Data), old.Size),
                old_copy);
    }
    EXPECT_GE(p->Consumed, last);
    last = p->Consumed;
    if (p->Size == 0) break;
    const size_t at = got.size();
    EXPECT_LE(p->Size, kDecodeChunk);
    EXPECT_EQ(static_cast<size_t>(p->Block), at / block);
    EXPECT_EQ(at / block, (at + p->Size - 1) / block);
    old = *p;
    old_copy.assign(reinterpret_cast<const char*>(p->Data), p->Size);
    got += old_copy;
  }
  EXPECT_TRUE(got == data);
  EXPECT_EQ(last, file_size);
  Result<BlockDecoder::Piece> again = d->Next();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Size, 0u);
}

// Only a whole stream of several blocks is decoded this way; the rest is
// left to the stream decoder.
TEST_F(BlockDecoderTest, OnlyForAWholeStreamOfSeveralBlocks) {
  const std::string data = placed(3 << 20);
  testing::WriteFile(path_, testing::XzCompress(data, 0, 0));
  {
    UniqueFd fd = OpenFile();
    EXPECT_EQ(BlockDecoder::Open(fd.Get(), path_), nullptr);
  }
  const std::string multi = testing::XzCompress(data, 1 << 20, 0);
  testing::WriteFile(path_, multi.substr(0, multi.size() - 1));
  {
    UniqueFd fd = OpenFile();
    EXPECT_EQ(BlockDecoder::Open(fd.Get(), path_), nullptr);
  }
  testing::WriteFile(path_, multi + std::string(4, '\0'));
  {
    UniqueFd fd = OpenFile();
    EXPECT_EQ(BlockDecoder::Open(fd.Get(), path_), nullptr);
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  UniqueFd reading(pipe_fds[0]), writing(pipe_fds[1]);
  EXPECT_EQ(BlockDecoder::Open(reading.Get(), "pipe"), nullptr);
}

// A damaged block fails after every block before it, and at every call
// after, wherever in the block the damage lies.
TEST_F(BlockDecoderTest, GoodBytesComeBeforeTheFailure) {
  const size_t block = 256 << 10;
  const std::string data = placed(12 * block);
  const std::string xz = testing::XzCompress(data, block, 0);
  for (size_t at : {xz.size() / 2, xz.size() / 3 + 1}) {
    SCOPED_TRACE(at);
    std::string bad = xz;
    bad[at] = static_cast<char>(bad[at] ^ 0x55);
    testing::WriteFile(path_, bad);
    UniqueFd fd = OpenFile();
    std::unique_ptr<BlockDecoder> d = BlockDecoder::Open(fd.Get(), path_);
    ASSERT_NE(d, nullptr);
    std::string got;
    std::string failure;
    for (;;) {
      Result<BlockDecoder::Piece> p = d->Next();
      if (!p) {
        failure = p.error().Message;
        break;
      }
      ASSERT_NE(p->Size, 0u);
      got.append(reinterpret_cast<const char*>(p->Data), p->Size);
    }
    EXPECT_EQ(failure, "xz: compressed data is corrupt");
    EXPECT_GE(got.size(), 3 * block);
    EXPECT_LT(got.size(), data.size());
    // The blocks before the damaged one are whole (the damaged block's
    // bytes before the failure may already be wrong).
    EXPECT_TRUE(got.compare(0, 3 * block, data, 0, 3 * block) == 0);
    Result<BlockDecoder::Piece> again = d->Next();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Message, failure);
  }
}

// Left early, with blocks still decoding, the decoder stops and returns.
TEST_F(BlockDecoderTest, StopsWhenLeftEarly) {
  const std::string data = placed(40 << 20);
  testing::WriteFile(path_, testing::XzCompress(data, 4 << 20, 0));
  UniqueFd fd = OpenFile();
  std::unique_ptr<BlockDecoder> d = BlockDecoder::Open(fd.Get(), path_);
  ASSERT_NE(d, nullptr);
  Result<BlockDecoder::Piece> p = d->Next();
  ASSERT_TRUE(p);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->Data), p->Size),
            data.substr(0, p->Size));
  d.reset();
}

}  // namespace
}  // namespace vorlets
