/*
 * Checks that a file is replaced as a whole or not at all. The bytes go to a temporary file,
 * Commit puts it in place of the old one, and an object destroyed without Commit takes its
 * temporary along. The temporary's name comes from a function of the attempt number.
 */
#include "base/replace_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testutil/temp_root.h"

namespace vorlets {
namespace {

using testing::ReadFile;
using testing::TempRoot;
using testing::WriteFile;

// The prefix is captured by value, since the callers pass strings that may be gone before the
// function is.
std::function<std::string(int)> numbered(const std::string& prefix) {
  return [prefix](int attempt) { return prefix + std::to_string(attempt); };
}

// Counts direct children only, subdirectories included, so a leftover temporary raises the result
// by one.
size_t entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator(dir))
    ++n;
  return n;
}

TEST(ReplacingFileTest, CommitPutsTheWholeFileInPlace) {
  TempRoot root;
  const std::string dest = root.Dir() + "/f";
  WriteFile(dest, "old");
  Result<ReplacingFile> file =
      ReplacingFile::Create(dest, numbered(dest + ".tmp-"), 0644, "");
  ASSERT_TRUE(file) << file.error().Message;
  EXPECT_EQ(file->TempPath(), dest + ".tmp-0");
  ASSERT_TRUE(file->Write("new "));
  ASSERT_TRUE(file->Write("bytes"));
  // Both writes are done, yet the destination keeps its old content until Commit.
  EXPECT_EQ(ReadFile(dest), "old");
  ASSERT_TRUE(file->Commit());
  EXPECT_EQ(ReadFile(dest), "new bytes");
  EXPECT_EQ(entries(root.Dir()), 2u);  // f and the state tree
}

TEST(ReplacingFileTest, AnUncommittedFileLeavesTheOldOneAndNoTemporary) {
  TempRoot root;
  const std::string dest = root.Dir() + "/f";
  WriteFile(dest, "old");
  {
    // Lives only in this block, so its destructor has run before the checks below.
    Result<ReplacingFile> file =
        ReplacingFile::Create(dest, numbered(dest + ".tmp-"), 0644, "");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write("half"));
  }
  EXPECT_EQ(ReadFile(dest), "old");
  EXPECT_EQ(entries(root.Dir()), 2u);
}

TEST(ReplacingFileTest, TakenNamesArePassedOverAndFailuresNameTheLabel) {
  TempRoot root;
  const std::string dest = root.Dir() + "/f";
  WriteFile(dest + ".tmp-0", "someone else's");
  Result<ReplacingFile> file =
      ReplacingFile::Create(dest, numbered(dest + ".tmp-"), 0644, "");
  ASSERT_TRUE(file);
  // The name for attempt 0 is taken, so it is left alone and attempt 1 is used.
  EXPECT_EQ(file->TempPath(), dest + ".tmp-1");
  EXPECT_EQ(ReadFile(dest + ".tmp-0"), "someone else's");

  Result<ReplacingFile> missing = ReplacingFile::Create(
      root.Dir() + "/none/f", numbered(root.Dir() + "/none/f."), 0644,
      "the label");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message,
            "open the label: no such file or directory");
  // An empty label puts the temporary's path in the message. Its ending .0 shows that a missing
  // directory fails at the first attempt, without trying more names.
  Result<ReplacingFile> unlabelled = ReplacingFile::Create(
      root.Dir() + "/none/f", numbered(root.Dir() + "/none/f."), 0644, "");
  ASSERT_FALSE(unlabelled);
  EXPECT_EQ(unlabelled.error().Message,
            "open " + root.Dir() + "/none/f.0: no such file or directory");
}

}  // namespace
}  // namespace vorlets
