// What the writer of a file on its way tells its readers, read back by a
// second open of the same file as the sharing service does it.
#include "base/partial_download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "base/unique_fd.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

TEST(PartialNameTest, HiddenAndWithinNameMax) {
  EXPECT_EQ(PartialName("a.tar.xz", PartialKind::kDownload),
            ".a.tar.xz.download");
  EXPECT_EQ(PartialName("a.tar.xz", PartialKind::kFetch), ".a.tar.xz.fetch");
  const std::string longest(255, 'x');
  for (PartialKind kind : {PartialKind::kDownload, PartialKind::kFetch}) {
    std::string name = PartialName(longest, kind);
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.substr(0, 246), "." + std::string(245, 'x'));
  }
}

TEST(PartialStateTest, WriterSaysHowItGoes) {
  testing::TempRoot root;
  const std::string path = root.Dir() + "/.f.download";
  UniqueFd writer(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644));
  ASSERT_TRUE(writer.Valid());
  UniqueFd reader(::open(path.c_str(), O_RDONLY));
  ASSERT_TRUE(reader.Valid());

  PartialState s = ReadPartialState(reader.Get());
  EXPECT_FALSE(s.WriterAlive);  // not locked yet

  ASSERT_TRUE(LockPartial(writer.Get()));
  s = ReadPartialState(reader.Get());
  EXPECT_TRUE(s.WriterAlive);
  EXPECT_FALSE(s.Declared.has_value());  // the source has not answered
  EXPECT_FALSE(s.Done);

  RecordDeclaredLength(writer.Get(), 12345);
  s = ReadPartialState(reader.Get());
  EXPECT_EQ(s.Declared, 12345);
  RecordDeclaredLength(writer.Get(), -1);
  EXPECT_EQ(ReadPartialState(reader.Get()).Declared, -1);
  // The probe of a reader leaves the writer's lock as it was.
  EXPECT_TRUE(ReadPartialState(reader.Get()).WriterAlive);

  MarkPartialDone(writer.Get());
  (void)writer.Reset();
  s = ReadPartialState(reader.Get());
  EXPECT_FALSE(s.WriterAlive);
  EXPECT_TRUE(s.Done);
}

TEST(PartialStateTest, WriterGoneWithoutMark) {
  testing::TempRoot root;
  const std::string path = root.Dir() + "/.f.fetch";
  UniqueFd writer(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644));
  ASSERT_TRUE(writer.Valid());
  ASSERT_TRUE(LockPartial(writer.Get()));
  RecordDeclaredLength(writer.Get(), 10);
  UniqueFd reader(::open(path.c_str(), O_RDONLY));
  ASSERT_TRUE(reader.Valid());
  (void)writer.Reset();
  PartialState s = ReadPartialState(reader.Get());
  EXPECT_FALSE(s.WriterAlive);
  EXPECT_FALSE(s.Done);
  EXPECT_EQ(s.Declared, 10);
}

TEST(PartialStateTest, LockHeldByAnotherFailsInsteadOfWaiting) {
  testing::TempRoot root;
  const std::string path = root.Dir() + "/.f.download";
  UniqueFd writer(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644));
  ASSERT_TRUE(writer.Valid());
  // Anyone who can read the cache can take a shared lock and keep it.
  UniqueFd holder(::open(path.c_str(), O_RDONLY));
  ASSERT_TRUE(holder.Valid());
  ASSERT_EQ(::flock(holder.Get(), LOCK_SH), 0);
  EXPECT_FALSE(LockPartial(writer.Get()));
  // Readers then take the writer for gone.
  UniqueFd reader(::open(path.c_str(), O_RDONLY));
  ASSERT_TRUE(reader.Valid());
  EXPECT_FALSE(ReadPartialState(reader.Get()).WriterAlive);
  (void)holder.Reset();
  EXPECT_TRUE(LockPartial(writer.Get()));
}

}  // namespace
}  // namespace vorlets
