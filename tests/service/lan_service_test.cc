// The checks the sharing service applies to names from the network.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/cache_file.h"
#include "common/pid_file.h"

namespace vorlets {
namespace {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/lan-service-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf " + path_).c_str()); }
  const std::string& Path() const { return path_; }
  // A failed ASSERT here returns from Write only; the calling test is marked failed but goes on.
  void Write(const std::string& name, const std::string& body) const {
    int fd = ::open((path_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                    0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, body.data(), body.size()),
              static_cast<ssize_t>(body.size()));
    ::close(fd);
  }
  // Returns at most 256 bytes, enough for the short files here. "<missing>" means the open failed,
  // while an empty file gives an empty string.
  std::string Read(const std::string& name) const {
    int fd = ::open((path_ + "/" + name).c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }

 private:
  std::string path_;
};

TEST(ServableNameTest, Table) {
  struct {
    // A std::string, because the case with a NUL inside needs an explicit length; a plain C string
    // would end at "a".
    std::string name;
    bool ok;
  } cases[] = {
      {"pkg-1.tar.xz", true},
      {"a:b", true},
      {"a..b", true},
      {"", false},
      {".", false},
      {"..", false},
      {".hidden", false},
      {"a/b", false},
      {"/etc", false},
      {"../x", false},
      {"x/", false},
      {std::string("a\0b", 3), false},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsServableName(c.name), c.ok);
  }
}

// Every refused name but "missing" leads to something that exists, so the refusals come from the
// kind of file or the form of the name.
TEST(OpenCachedFileTest, OnlyRegularFilesDirectlyInTheCache) {
  TempDir dir;
  TempDir outside;
  dir.Write("pkg.tar.xz", "archive");
  outside.Write("secret", "secret");
  ASSERT_EQ(::symlink((outside.Path() + "/secret").c_str(),
                      (dir.Path() + "/out").c_str()),
            0);
  // This link leads to a good file in the same directory and is still refused: being a symlink is
  // enough, wherever it points.
  ASSERT_EQ(::symlink("pkg.tar.xz", (dir.Path() + "/in").c_str()), 0);
  ASSERT_EQ(::mkdir((dir.Path() + "/sub").c_str(), 0755), 0);
  // Opening a FIFO for reading waits for a writer unless O_NONBLOCK is set, so a blocking open
  // would hang the test in the loop below. That is why the flag has to be cleared again on the
  // descriptor handed out.
  ASSERT_EQ(::mkfifo((dir.Path() + "/fifo").c_str(), 0644), 0);

  Result<CachedFile> ok = OpenCachedFile(dir.Path(), "pkg.tar.xz");
  ASSERT_TRUE(ok) << ok.error().Message;
  EXPECT_EQ(ok->Size, 7);
  const int fd = ok->Fd.Get();
  char buf[16];
  EXPECT_EQ(::read(fd, buf, sizeof buf), 7);
  // The descriptor blocks again (sendfile expects a plain file descriptor).
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

  for (const char* name : {"out", "in", "sub", "fifo", "missing", ".", "..",
                           "sub/../pkg.tar.xz"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(OpenCachedFile(dir.Path(), name));
  }
  EXPECT_FALSE(OpenCachedFile(dir.Path() + "/none", "pkg.tar.xz"));
}

TEST(PidFileTest, WrittenWholeAndRemovedOnlyByItsOwner) {
  TempDir dir;
  const std::string path = dir.Path() + "/udp.pid";
  ASSERT_TRUE(WritePidFile(path));
  // The content is the decimal number alone, with no newline after it.
  EXPECT_EQ(dir.Read("udp.pid"), std::to_string(::getpid()));
  // Nothing but the PID file is left in the directory.
  EXPECT_EQ(dir.Read("udp.pid.tmp" + std::to_string(::getpid())), "<missing>");
  RemoveOwnPidFile(path);
  EXPECT_EQ(dir.Read("udp.pid"), "<missing>");

  // With 1 in place of the number WritePidFile stored, the file counts as another process's.
  // RemoveOwnPidFile therefore has to read the content before it deletes, as the path alone
  // doesn't tell whose file it is.
  dir.Write("udp.pid", "1");
  RemoveOwnPidFile(path);
  EXPECT_EQ(dir.Read("udp.pid"), "1");

  // The directory is not created on demand; the write just reports failure.
  EXPECT_FALSE(WritePidFile(dir.Path() + "/none/udp.pid"));
}

}  // namespace
}  // namespace vorlets
