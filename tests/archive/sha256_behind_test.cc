#include "archive/sha256_behind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlets {
namespace {

std::string bytes(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

TEST(Sha256BehindTest, SameDigestHoweverTheBytesArePieced) {
  const std::string data = bytes((9 << 20) + 77);
  Sha256 whole;
  whole.Update(data);
  const std::string want = whole.HexDigest();
  // Piece sizes: tiny, odd, one buffer exactly, more than every buffer.
  for (size_t piece :
       {size_t{1} << 10, size_t{65537}, size_t{1} << 20, size_t{6} << 20}) {
    SCOPED_TRACE(piece);
    Sha256Behind behind;
    for (size_t at = 0; at < data.size(); at += piece)
      behind.Update(std::string_view(data).substr(at, piece));
    EXPECT_EQ(behind.HexDigest(), want);
  }
}

TEST(Sha256BehindTest, NothingAndEmptyPieces) {
  Sha256 empty;
  const std::string want = empty.HexDigest();
  Sha256Behind none;
  EXPECT_EQ(none.HexDigest(), want);
  Sha256Behind empties;
  empties.Update("");
  empties.Update("");
  EXPECT_EQ(empties.HexDigest(), want);
}

TEST(Sha256BehindTest, LeftWithoutDigest) {
  Sha256Behind behind;
  behind.Update(bytes(5 << 20));
}

}  // namespace
}  // namespace vorlets
