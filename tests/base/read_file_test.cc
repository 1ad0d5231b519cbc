/*
 * Checks reading up to a byte limit, by path and from an open descriptor, and the exact error text
 * when the open or the read fails.
 */
#include "base/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testutil/temp_root.h"

namespace vorlets {
namespace {

TEST(ReadFileTest, WholeFileOrItsFirstBytes) {
  testing::TempRoot root;
  const std::string path = root.Dir() + "/f";
  // Longer than one read, so that the limit falls inside a later one.
  std::string content(200000, 'x');
  // Distinct ends reveal a result that is shifted or lacks its last byte.
  content[0] = 'a';
  content.back() = 'z';
  testing::WriteFile(path, content);
  testing::WriteFile(root.Dir() + "/empty", "");
  // The limits lie just below, at and just above the size, where an error by one would show. A
  // limit beyond the end gives what there is, and 0 gives an empty string, not a failure.
  struct {
    std::string file;
    size_t limit;
    std::string want;
  } cases[] = {
      {"f", SIZE_MAX, content},
      {"f", content.size(), content},
      {"f", content.size() + 1, content},
      {"f", content.size() - 1, content.substr(0, content.size() - 1)},
      {"f", 70000, content.substr(0, 70000)},
      {"f", 2, "ax"},
      {"f", 0, ""},
      {"empty", 10, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + std::to_string(c.limit));
    Result<std::string> got = ReadFile(root.Dir() + "/" + c.file, c.limit);
    ASSERT_TRUE(got) << got.error().Message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ReadFileTest, AnOpenDescriptorFromItsOffset) {
  testing::TempRoot root;
  const std::string path = root.Dir() + "/f";
  testing::WriteFile(path, "0123456789");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
  Result<std::string> got = ReadOpenFile(fd, path, 4);
  ASSERT_TRUE(got) << got.error().Message;
  EXPECT_EQ(*got, "3456");
  // The first read must leave the offset at 7, right after its four bytes; had it taken more from
  // the descriptor, part of 789 would be missing here.
  got = ReadOpenFile(fd, path, 100);
  ASSERT_TRUE(got) << got.error().Message;
  EXPECT_EQ(*got, "789");
  ::close(fd);
}

TEST(ReadFileTest, FailuresNameTheOperationAndThePath) {
  testing::TempRoot root;
  const std::string missing = root.Dir() + "/missing";
  Result<std::string> got = ReadFile(missing, 10);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message,
            "open " + missing + ": no such file or directory");

  // A directory can be opened for reading, so the failure comes from the read and the message
  // names that operation.
  got = ReadFile(root.Dir(), 10);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message, "read " + root.Dir() + ": is a directory");

  const std::string link = root.Dir() + "/link";
  testing::WriteFile(root.Dir() + "/target", "t");
  ASSERT_EQ(::symlink("target", link.c_str()), 0);
  got = ReadFile(link, 10);
  ASSERT_TRUE(got) << got.error().Message;
  EXPECT_EQ(*got, "t");
  // The extra flag makes the open refuse a symbolic link as the last component (ELOOP), while the
  // call above followed it.
  got = ReadFile(link, 10, O_NOFOLLOW);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message,
            "open " + link + ": too many levels of symbolic links");
}

}  // namespace
}  // namespace vorlets
