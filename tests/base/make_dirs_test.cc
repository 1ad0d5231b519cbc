#include "base/make_dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testutil/temp_root.h"

namespace vorlets {
namespace {

class MakeDirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Beneath a directory of this test's own: tests run side by side.
    root_ = tmp_.Dir() + "/make_dirs_test";
    std::filesystem::remove_all(root_);
    old_mask_ = umask(022);
  }
  void TearDown() override {
    umask(old_mask_);
    std::filesystem::remove_all(root_);
  }
  static unsigned Mode(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  testing::TempRoot tmp_;
  std::string root_;
  mode_t old_mask_ = 0;
};

TEST_F(MakeDirsTest, MakesMissingParentsWithMode0755) {
  ASSERT_TRUE(MakeDirs(root_ + "/a/b/c").has_value());
  EXPECT_EQ(Mode(root_), 0755u);
  EXPECT_EQ(Mode(root_ + "/a/b"), 0755u);
  EXPECT_EQ(Mode(root_ + "/a/b/c"), 0755u);
  // Existing directories are fine, with or without a trailing slash.
  EXPECT_TRUE(MakeDirs(root_ + "/a/b/c").has_value());
  EXPECT_TRUE(MakeDirs(root_ + "/a/b/").has_value());
}

TEST_F(MakeDirsTest, AFileInTheWay) {
  ASSERT_TRUE(MakeDirs(root_).has_value());
  std::ofstream(root_ + "/f") << "x";
  Result<void> r = MakeDirs(root_ + "/f");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message, "mkdir " + root_ + "/f: not a directory");
  r = MakeDirs(root_ + "/f/below");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message, "mkdir " + root_ + "/f: not a directory");
}

}  // namespace
}  // namespace vorlets
