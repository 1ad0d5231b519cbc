// The writer of cache files, watched from outside as its readers (a later
// run, the sharing service) see it: the names in the cache directory, and
// what a second open of the hidden file tells.
#include "archive/cache_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/sha256.h"
#include "base/partial_download.h"
#include "base/unique_fd.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

using testing::ReadFile;
using testing::TempRoot;
using testing::WriteFile;

std::string Sha(const std::string& bytes) {
  Sha256 sha;
  sha.Update(bytes);
  return sha.HexDigest();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The names in `dir`, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const char* n :
       {"a.tar.xz", ".a.tar.xz.download", ".a.tar.xz.fetch", "victim"}) {
    if (Exists(dir + "/" + n)) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CacheWriterTest, WholeAndMatchingTakesItsName) {
  TempRoot root;
  const std::string dir = root.Dir();
  const std::string body = "the bytes of an archive";
  // Under any file-creation mask no one but the writer can change it.
  mode_t mask = ::umask(0);
  Result<CacheWriter> w =
      CacheWriter::Create(dir, "a.tar.xz", PartialKind::kDownload);
  ::umask(mask);
  ASSERT_TRUE(w.has_value()) << w.error().Message;
  EXPECT_EQ(w->Path(), dir + "/a.tar.xz");
  EXPECT_EQ(w->HiddenPath(), dir + "/.a.tar.xz.download");
  struct stat st {};
  ASSERT_EQ(::stat(w->HiddenPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  UniqueFd reader(::open(w->HiddenPath().c_str(), O_RDONLY));
  ASSERT_TRUE(reader.Valid());
  ASSERT_TRUE(w->Lock().has_value());
  w->RecordLength(static_cast<int64_t>(body.size()));
  PartialState s = ReadPartialState(reader.Get());
  EXPECT_TRUE(s.WriterAlive);
  EXPECT_EQ(s.Declared, static_cast<int64_t>(body.size()));
  EXPECT_FALSE(s.Done);

  ASSERT_TRUE(w->Write(body.substr(0, 5)).has_value());
  ASSERT_TRUE(w->Write(body.substr(5)).has_value());
  EXPECT_EQ(w->Written(), body.size());
  EXPECT_EQ(Names(dir), std::vector<std::string>{".a.tar.xz.download"});
  Result<void> c = w->Commit(Sha(body));
  ASSERT_TRUE(c.has_value()) << c.error().Message;

  EXPECT_EQ(Names(dir), std::vector<std::string>{"a.tar.xz"});
  EXPECT_EQ(ReadFile(dir + "/a.tar.xz"), body);
  s = ReadPartialState(reader.Get());
  EXPECT_FALSE(s.WriterAlive);
  EXPECT_TRUE(s.Done);
  EXPECT_FALSE(w->Write("more").has_value());
}

// A digest that differs: nothing under the archive's name, not even for a
// moment, and an earlier file of that name stays as it was.
TEST(CacheWriterTest, TamperedLeavesNoFileUnderTheName) {
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "an earlier file there" : "nothing there");
    TempRoot root;
    const std::string dir = root.Dir();
    if (earlier) WriteFile(dir + "/a.tar.xz", "earlier");
    Result<CacheWriter> w =
        CacheWriter::Create(dir, "a.tar.xz", PartialKind::kFetch);
    ASSERT_TRUE(w.has_value()) << w.error().Message;
    ASSERT_TRUE(w->Lock().has_value());
    UniqueFd reader(::open(w->HiddenPath().c_str(), O_RDONLY));
    ASSERT_TRUE(reader.Valid());
    ASSERT_TRUE(w->Write("tampered").has_value());
    const std::string want = Sha("intact");
    Result<void> c = w->Commit(want);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().Message,
              "SHA-256 " + Sha("tampered") + " instead of " + want);
    if (earlier) {
      EXPECT_EQ(Names(dir), std::vector<std::string>{"a.tar.xz"});
      EXPECT_EQ(ReadFile(dir + "/a.tar.xz"), "earlier");
    } else {
      EXPECT_EQ(Names(dir), std::vector<std::string>{});
    }
    PartialState s = ReadPartialState(reader.Get());
    EXPECT_FALSE(s.WriterAlive);
    EXPECT_FALSE(s.Done);
  }
}

// Given up (a failed download, a writer that goes away): the hidden file
// goes and readers learn the writer is gone, without a done mark.
TEST(CacheWriterTest, AbandonedOrDroppedRemovesTheHiddenFile) {
  for (bool explicitly : {true, false}) {
    SCOPED_TRACE(explicitly ? "Abandon" : "destroyed");
    TempRoot root;
    const std::string dir = root.Dir();
    UniqueFd reader;
    {
      Result<CacheWriter> w =
          CacheWriter::Create(dir, "a.tar.xz", PartialKind::kDownload);
      ASSERT_TRUE(w.has_value()) << w.error().Message;
      ASSERT_TRUE(w->Lock().has_value());
      w->RecordLength(-1);
      ASSERT_TRUE(w->Write("half").has_value());
      reader = UniqueFd(::open(w->HiddenPath().c_str(), O_RDONLY));
      ASSERT_TRUE(reader.Valid());
      if (explicitly) {
        EXPECT_TRUE(w->Abandon().has_value());
        EXPECT_FALSE(w->Commit(Sha("half")).has_value());
      }
    }
    EXPECT_EQ(Names(dir), std::vector<std::string>{});
    PartialState s = ReadPartialState(reader.Get());
    EXPECT_FALSE(s.WriterAlive);
    EXPECT_FALSE(s.Done);
    EXPECT_EQ(s.Declared, -1);
  }
}

// A writer killed halfway: the kernel releases its lock, the hidden file
// stays with the length it recorded, and the next writer of the name starts
// afresh over it.
TEST(CacheWriterTest, KilledWritersLockIsReleased) {
  TempRoot root;
  const std::string dir = root.Dir();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Result<CacheWriter> w =
        CacheWriter::Create(dir, "a.tar.xz", PartialKind::kDownload);
    if (!w || !w->Lock()) ::_exit(1);
    w->RecordLength(1000);
    if (!w->Write(std::string(400, 'x'))) ::_exit(1);
    (void)::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  const std::string hidden = dir + "/.a.tar.xz.download";
  UniqueFd reader(::open(hidden.c_str(), O_RDONLY));
  ASSERT_TRUE(reader.Valid());
  EXPECT_TRUE(ReadPartialState(reader.Get()).WriterAlive);

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  PartialState s = ReadPartialState(reader.Get());
  EXPECT_FALSE(s.WriterAlive);
  EXPECT_FALSE(s.Done);
  EXPECT_EQ(s.Declared, 1000);
  EXPECT_EQ(Names(dir), std::vector<std::string>{".a.tar.xz.download"});
  EXPECT_EQ(ReadFile(hidden).size(), 400u);

  Result<CacheWriter> next =
      CacheWriter::Create(dir, "a.tar.xz", PartialKind::kDownload);
  ASSERT_TRUE(next.has_value()) << next.error().Message;
  ASSERT_TRUE(next->Lock().has_value());
  ASSERT_TRUE(next->Write("whole").has_value());
  ASSERT_TRUE(next->Commit(Sha("whole")).has_value());
  EXPECT_EQ(Names(dir), std::vector<std::string>{"a.tar.xz"});
  EXPECT_EQ(ReadFile(dir + "/a.tar.xz"), "whole");
}

// A symbolic link planted under the hidden name is removed as a leftover,
// never written through.
TEST(CacheWriterTest, NeverWritesThroughALink) {
  TempRoot root;
  const std::string dir = root.Dir();
  WriteFile(dir + "/victim", "keep me");
  ASSERT_EQ(
      ::symlink((dir + "/victim").c_str(), (dir + "/.a.tar.xz.fetch").c_str()),
      0);
  Result<CacheWriter> w =
      CacheWriter::Create(dir, "a.tar.xz", PartialKind::kFetch);
  ASSERT_TRUE(w.has_value()) << w.error().Message;
  ASSERT_TRUE(w->Write("archive").has_value());
  ASSERT_TRUE(w->Commit(Sha("archive")).has_value());
  EXPECT_EQ(ReadFile(dir + "/victim"), "keep me");
  EXPECT_EQ(ReadFile(dir + "/a.tar.xz"), "archive");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"a.tar.xz", "victim"}));
}

// The hidden name taken over by another file while the writer wrote: the
// other file is left alone and nothing takes the archive's name.
TEST(CacheWriterTest, HiddenNameReplacedIsNotRenamed) {
  TempRoot root;
  const std::string dir = root.Dir();
  Result<CacheWriter> w =
      CacheWriter::Create(dir, "a.tar.xz", PartialKind::kDownload);
  ASSERT_TRUE(w.has_value()) << w.error().Message;
  ASSERT_TRUE(w->Write("mine").has_value());
  ASSERT_EQ(::unlink(w->HiddenPath().c_str()), 0);
  WriteFile(w->HiddenPath(), "someone else's");
  Result<void> c = w->Commit(Sha("mine"));
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Message, w->HiddenPath() + ": replaced by another file");
  EXPECT_EQ(Names(dir), std::vector<std::string>{".a.tar.xz.download"});
  EXPECT_EQ(ReadFile(w->HiddenPath()), "someone else's");
}

TEST(CacheWriterTest, NamesThatCantBeWritten) {
  TempRoot root;
  const std::string dir = root.Dir();
  ASSERT_EQ(::mkdir((dir + "/d.tar.xz").c_str(), 0755), 0);
  const std::string longest(256, 'x');
  struct {
    std::string dir;
    std::string name;
    std::string message;
  } cases[] = {
      {dir, "d.tar.xz", "open " + dir + "/d.tar.xz: is a directory"},
      {dir, ".", "open " + dir + "/.: is a directory"},
      {dir, longest, "open " + dir + "/" + longest + ": file name too long"},
      {dir + "/none", "a.tar.xz",
       "open " + dir + "/none/a.tar.xz: no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<CacheWriter> w =
        CacheWriter::Create(c.dir, c.name, PartialKind::kDownload);
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().Message, c.message);
  }
  EXPECT_EQ(Names(dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace vorlets
