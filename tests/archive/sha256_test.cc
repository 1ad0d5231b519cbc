#include "archive/sha256.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testutil/temp_root.h"

namespace vorlets {
namespace {

TEST(Sha256Test, KnownDigests) {
  Sha256 empty;
  EXPECT_EQ(empty.HexDigest(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 abc;
  abc.Update("a");
  abc.Update("bc");
  EXPECT_EQ(abc.HexDigest(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Test, FileOfSeveralChunks) {
  const testing::TempRoot tmp;  // tests run side by side
  std::string path = tmp.Dir() + "/sha256_chunks";
  std::string data(3000000, 'a');
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, data.data(), data.size()),
            static_cast<ssize_t>(data.size()));
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  Result<std::string> digest = Sha256HexOfFile(fd, path);
  close(fd);
  unlink(path.c_str());
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest,
            "2a152c894398719c0570f83fac34ac03a0f6e8e474b995c2403aa5434f7b9dd4");
}

TEST(Sha256Test, ReadFailureNamesThePath) {
  int fd = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  Result<std::string> digest = Sha256HexOfFile(fd, "/");
  close(fd);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().Message, "read /: is a directory");
}

}  // namespace
}  // namespace vorlets
