#include "base/dir_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "testutil/temp_root.h"

namespace vorlets {
namespace {

TEST(DirLockTest, FindsTheHolderOfAGrantedFlock) {
  const dev_t dev = makedev(0x08, 0x1f);
  const char* kLocks =
      "1: POSIX  ADVISORY  WRITE 11 08:1f:77 0 EOF\n"
      "2: FLOCK  ADVISORY  WRITE 22 08:1f:770 0 EOF\n"
      "3: -> FLOCK  ADVISORY  WRITE 33 08:1f:77 0 EOF\n"
      "4: FLOCK  ADVISORY  WRITE 44 08:1f:77 0 EOF\n"
      "4: -> FLOCK  ADVISORY  WRITE 55 08:1f:77 0 EOF\n";
  struct Case {
    const char* Locks;
    ino_t Ino;
    pid_t Want;
  } cases[] = {
      {kLocks, 77, 44},
      {kLocks, 770, 22},
      {kLocks, 7, 0},
      {"", 77, 0},
      {"1: FLOCK  ADVISORY  WRITE 0 08:1f:77 0 EOF\n", 77, 0},
      {"garbage\n1: FLOCK  ADVISORY  WRITE 9 08:1f:77 0 EOF", 77, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Locks) + " ino " + std::to_string(c.Ino));
    EXPECT_EQ(LockHolder(c.Locks, dev, c.Ino), c.Want);
  }
}

TEST(DirLockTest, HoldsTheDirectoryAgainstOtherDescriptions) {
  testing::TempRoot root;
  const std::string dir = root.Where().StateDir;
  Result<DirLock> lock = LockDir(dir);
  ASSERT_TRUE(lock.has_value()) << lock.error().Message;
  EXPECT_TRUE(lock->Held());

  UniqueFd other(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(other.Valid());
  EXPECT_NE(::flock(other.Get(), LOCK_EX | LOCK_NB), 0);

  // The kernel lists this process as the holder.
  std::ifstream in("/proc/locks");
  std::stringstream text;
  text << in.rdbuf();
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(LockHolder(text.str(), st.st_dev, st.st_ino), ::getpid());

  *lock = DirLock();
  EXPECT_EQ(::flock(other.Get(), LOCK_EX | LOCK_NB), 0);
}

TEST(DirLockTest, AMissingDirectoryHoldsNothing) {
  testing::TempRoot root;
  Result<DirLock> lock = LockDir(root.Dir() + "/nowhere");
  ASSERT_TRUE(lock.has_value());
  EXPECT_FALSE(lock->Held());
}

}  // namespace
}  // namespace vorlets
