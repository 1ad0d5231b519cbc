/*
 * Checks that syncing works through a directory as well as a plain file, and that a path that
 * doesn't exist gives an error naming it.
 */
#include "base/sync_fs.h"

#include <gtest/gtest.h>

#include "testutil/temp_root.h"

namespace vorlets {
namespace {

TEST(SyncFileSystemTest, FileOrDirectoryOrFailure) {
  testing::TempRoot root;
  testing::WriteFile(root.Dir() + "/f", "x", 0644);
  EXPECT_TRUE(SyncFileSystem(root.Dir()));
  EXPECT_TRUE(SyncFileSystem(root.Dir() + "/f"));
  Result<void> missing = SyncFileSystem(root.Dir() + "/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message,
            "sync " + root.Dir() + "/none: no such file or directory");
}

}  // namespace
}  // namespace vorlets
