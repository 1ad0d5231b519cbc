// The archives the discovery responder may fetch, read from the index.
#include "udpsocket/index_files.h"

#include <gtest/gtest.h>

#include "store/sqlite.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

TEST(IndexFilesTest, ReadAgainAfterAFailedRead) {
  testing::TempRoot root;
  const std::string path = root.Where().IndexPath();
  Database writer(path);
  ASSERT_TRUE(Exec(writer, "CREATE TABLE packages (mirrors TEXT, hash TEXT)"));
  ASSERT_TRUE(Exec(
      writer, "INSERT INTO packages VALUES (?, ?)",
      {std::string_view("http://m/a-1.tar.xz"), std::string_view("ab12")}));
  IndexFiles index(path);
  // Another writer holds the index for a moment, and changes nothing.
  ASSERT_TRUE(Exec(writer, "BEGIN EXCLUSIVE"));
  EXPECT_FALSE(index.Find("a-1.tar.xz").has_value());
  ASSERT_TRUE(Exec(writer, "ROLLBACK"));
  std::optional<IndexedFile> found = index.Find("a-1.tar.xz");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Hash, "ab12");
  EXPECT_EQ(found->Urls, std::vector<std::string>{"http://m/a-1.tar.xz"});
}

}  // namespace
}  // namespace vorlets
