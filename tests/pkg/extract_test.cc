#include "pkg/extract.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <vector>

#include "archive/package_name.h"
#include "archive/package_reader.h"
#include "testutil/archive_builder.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

using testing::Dir;
using testing::File;
using testing::Symlink;

// A name must be usable as a single directory entry. Dots are fine unless the whole name is "." or
// "..", while an empty name, a slash or a NUL byte is refused.
TEST(PackageNameTest, RefusesWhatIsNotOneComponent) {
  for (const char* name : {"hello-1.0", "a.b", "...", ".hidden", "a b"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ValidatePackageName(name));
  }
  // The name with the NUL is built with its length, 3, since a C string would end after the "a".
  // The message shows that byte as the four characters \x00.
  struct {
    std::string name, error;
  } cases[] = {
      {"", "invalid package name \"\""},
      {".", "invalid package name \".\""},
      {"..", "invalid package name \"..\""},
      {"a/b", "invalid package name \"a/b\""},
      {"/", "invalid package name \"/\""},
      {std::string("a\0b", 3), "invalid package name \"a\\x00b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void> r = ValidatePackageName(c.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message, c.error);
  }
}

// The state directory's name would put the install directory on the state
// directory itself; a name longer than a directory entry can hold is no
// directory name at all.
TEST(PackageNameTest, RefusesTheStateDirectoryAndOverlongNames) {
  for (const std::string& name :
       {std::string("vorlets-1"), std::string("Vorlets"),
        std::string(".vorlets"), std::string(255, 'a')}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ValidatePackageName(name));
  }
  Result<void> reserved = ValidatePackageName("vorlets");
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error().Message,
            "reserved package name \"vorlets\": it names the state directory");
  Result<void> long_name = ValidatePackageName(std::string(256, 'a'));
  ASSERT_FALSE(long_name);
  EXPECT_EQ(long_name.error().Message,
            "invalid package name \"" + std::string(256, 'a') + "\"");
}

// Records the progress values the loop reports.
struct RecordingBar {
  std::vector<int64_t> Values;
  // The function keeps a pointer to this object, so the bar must stay in place and outlive the
  // extraction that calls it.
  ProgressFn Fn() {
    return [this](int64_t n) { Values.push_back(n); };
  }
};

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the six X's in place; the name is copied to dir_
    // afterwards.
    char tmpl[] = "/tmp/extract-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Runs after a failed ASSERT in a test body too, so a failing test doesn't leave its directory
  // behind.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

// The archive has six entries, but only its three regular files report a value; the two
// directories and the symlink report none.
TEST_F(ExtractTest, BarMovesOnlyAfterRegularFiles) {
  // Incompressible data, so that the compressed bytes consumed grow as the
  // files are read.
  auto noise_of = [](uint64_t x) {
    std::string noise;
    // The shift binds before the comparison, so the loop makes 3 * 1048576 = 3145728 bytes.
    for (int i = 0; i < 3 << 20; ++i) {
      // A xorshift generator: the state must not start at zero, or it would stay zero. Fixed seeds
      // give the same bytes on every run.
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      noise += static_cast<char>(x >> 56);
    }
    return noise;
  };
  const std::string noise = noise_of(12345), other = noise_of(777);
  std::string path = dir_ + "/p.tar.xz";
  testing::WritePackage(
      path, {Dir("d/"), File("d/one", noise), Symlink("d/l", "one"), Dir("e/"),
             File("d/two", other), File("three", "3")});
  auto reader = PackageReader::Open(path);
  ASSERT_TRUE(reader);
  ASSERT_TRUE((*reader)->Start());
  RecordingBar bar;
  Result<void> r = ExtractAll(**reader, dir_ + "/out", bar.Fn());
  ASSERT_TRUE(r) << r.error().Message;
  ASSERT_EQ(bar.Values.size(), 3u);
  EXPECT_GT(bar.Values[0], 0);
  // The second file holds 3 MiB of noise, so reading it must consume more input. The third is one
  // byte and may come out of input already consumed, hence the weaker comparison below.
  EXPECT_LT(bar.Values[0], bar.Values[1]);
  EXPECT_LE(bar.Values[1], bar.Values[2]);
  EXPECT_EQ(bar.Values[2], (*reader)->Total());
  EXPECT_EQ(testing::ReadFile(dir_ + "/out/d/two"), other);
  EXPECT_EQ(testing::ReadFile(dir_ + "/out/three"), "3");
}

TEST_F(ExtractTest, SeveralXzBlocksDecodeAlike) {
  std::vector<testing::ArchiveEntry> entries;
  for (int i = 0; i < 50; ++i) {
    std::string data;
    for (int j = 0; j < 4000; ++j)
      data += std::to_string(i * j) + (j % 7 ? " " : "\n");
    // The last octal digit runs from 0 to 7, so that the mode check sees different values: file 13
    // gets 0600 + 5 = 0605.
    entries.push_back(File("f/" + std::to_string(i), data, 0600 + i % 8));
  }
  std::string path = dir_ + "/multi.tar.xz";
  testing::WritePackage(path, entries, testing::TarFormat::kPax, 32 << 10);
  // Guards the premise of the test: with a single block, the comparisons below would say nothing
  // about joining several.
  ASSERT_GT(testing::XzBlockCount(path), 10);
  // Opened when unpacking starts, and opened with its decoding started
  // earlier (as while a cached archive is hashed).
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "decoding ahead" : "fresh");
    std::unique_ptr<PackageReader> reader;
    if (ahead) {
      // This call gives a bare pointer, null on failure, whereas Open gives a Result; the null
      // check below covers both ways.
      reader = OpenDecodingAhead(path);
    } else if (auto opened = PackageReader::Open(path)) {
      reader = std::move(*opened);
    }
    ASSERT_NE(reader, nullptr);
    // Start must succeed as well on a reader whose decoding is already under way.
    ASSERT_TRUE(reader->Start());
    // Separate directories, so that the second round can't pass on files unpacked by the first.
    const std::string out = dir_ + (ahead ? "/ahead" : "/fresh");
    RecordingBar bar;
    Result<void> r = ExtractAll(*reader, out, bar.Fn());
    ASSERT_TRUE(r) << r.error().Message;
    for (const auto& e : entries) {
      SCOPED_TRACE(e.Name);
      EXPECT_EQ(testing::ReadFile(out + "/" + e.Name), e.Data);
      struct stat st {};
      ASSERT_EQ(stat((out + "/" + e.Name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(e.Mode));
    }
    // Total counts compressed bytes: it equals the size of the archive file, not the sum of the
    // unpacked files.
    EXPECT_EQ(reader->Total(),
              static_cast<int64_t>(testing::ReadFile(path).size()));
  }
}

// Text in which every stretch of a few bytes says where it is: a piece
// written at a wrong offset shows.
std::string placed(size_t n, int seed) {
  std::string s;
  s.reserve(n + 32);
  for (size_t i = 0; s.size() < n; ++i)
    s += std::to_string(seed) + ":" + std::to_string(i) + (i % 9 ? " " : "\n");
  s.resize(n);
  return s;
}

// Files whose data spans many later blocks are written there by the
// decoding threads while the reader goes on; what lands on disk is the same,
// in every tar format, whether the blocks were decoded before the file was
// reached (decoding started early, as while a cached archive is hashed) or
// after, and over a longer file that was there before.
TEST_F(ExtractTest, FilesAcrossManyBlocksComeOutWhole) {
  const std::vector<testing::ArchiveEntry> entries = {
      File("small", "before"),
      File("big/one", placed((5 << 20) + 123, 1), 0750),
      Dir("d/"),
      File("big/two", placed(3 << 20, 2)),  // ends at a block's end
      File("empty", ""),
      File("big/three", placed((2 << 20) - 7, 3), 0600),
      File("after", "after"),
  };
  struct Case {
    testing::TarFormat Format;
    bool Early;
  };
  for (const Case& c : {Case{testing::TarFormat::kPax, false},
                        Case{testing::TarFormat::kPax, true},
                        Case{testing::TarFormat::kGnu, true},
                        Case{testing::TarFormat::kUstar, false}}) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.Format) << " " << c.Early);
    const std::string path = dir_ + "/big.tar.xz";
    testing::WritePackage(path, entries, c.Format, 64 << 10);
    ASSERT_GT(testing::XzBlockCount(path), 100);
    const std::string out = dir_ + "/out";
    ASSERT_EQ(std::system(("rm -rf '" + out + "'").c_str()), 0);
    ASSERT_EQ(std::system(("mkdir -p '" + out + "/big'").c_str()), 0);
    testing::WriteFile(out + "/big/three", placed(9 << 20, 9));
    std::unique_ptr<PackageReader> reader;
    if (c.Early) {
      reader = OpenDecodingAhead(path);
      usleep(200000);
    } else if (auto opened = PackageReader::Open(path)) {
      reader = std::move(*opened);
    }
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->Start());
    RecordingBar bar;
    Result<void> r = ExtractAll(*reader, out, bar.Fn());
    ASSERT_TRUE(r) << r.error().Message;
    for (const auto& e : entries) {
      if (e.Type != '0') continue;
      SCOPED_TRACE(e.Name);
      EXPECT_EQ(testing::ReadFile(out + "/" + e.Name), e.Data);
      struct stat st {};
      ASSERT_EQ(stat((out + "/" + e.Name).c_str(), &st), 0);
      if (e.Name != "big/three") {
        EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(e.Mode));
      }
    }
    ASSERT_EQ(bar.Values.size(), 6u);
    EXPECT_TRUE(std::is_sorted(bar.Values.begin(), bar.Values.end()));
    EXPECT_EQ(bar.Values.back(),
              static_cast<int64_t>(testing::ReadFile(path).size()));
  }
}

// A write that fails in a decoding thread fails the file as a write in the
// reader does, naming it; what came before is there.
TEST_F(ExtractTest, AFailedWriteAheadNamesTheFile) {
  const std::string path = dir_ + "/big.tar.xz";
  testing::WritePackage(path,
                        {File("first", "1"), File("big", placed(4 << 20, 4))},
                        testing::TarFormat::kPax, 64 << 10);
  const std::string out = dir_ + "/out";
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Result<void> r = std::unexpected(Error{"not run"});
  if (auto reader = PackageReader::Open(path); reader && (*reader)->Start()) {
    RecordingBar bar;
    r = ExtractAll(**reader, out, bar.Fn());
  }
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message, "write " + out + "/big: file too large");
  EXPECT_EQ(testing::ReadFile(out + "/first"), "1");
}

// A damaged block in the middle fails the extraction as the stream decoder
// does; the files wholly before it are there.
TEST_F(ExtractTest, ADamagedBlockAmongManyIsAnError) {
  const std::string path = dir_ + "/bad.tar.xz";
  testing::WritePackage(
      path,
      {File("first", placed(100 << 10, 5)), File("big", placed(4 << 20, 6))},
      testing::TarFormat::kPax, 64 << 10);
  std::string bytes = testing::ReadFile(path);
  bytes[bytes.size() / 2] ^= 0x55;
  testing::WriteFile(path, bytes);
  auto reader = PackageReader::Open(path);
  ASSERT_TRUE(reader);
  ASSERT_TRUE((*reader)->Start());
  RecordingBar bar;
  Result<void> r = ExtractAll(**reader, dir_ + "/out", bar.Fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message, "xz: compressed data is corrupt");
  EXPECT_EQ(testing::ReadFile(dir_ + "/out/first"), placed(100 << 10, 5));
}

// No reader decoding ahead for what can't be opened or isn't xz: unpacking
// then opens the file afresh and reports why.
TEST_F(ExtractTest, NothingDecodesAheadOfAnUnreadableArchive) {
  testing::WriteFile(dir_ + "/plain.tar.xz", "not xz at all");
  EXPECT_EQ(OpenDecodingAhead(dir_ + "/plain.tar.xz"), nullptr);
  EXPECT_EQ(OpenDecodingAhead(dir_ + "/missing.tar.xz"), nullptr);
}

TEST_F(ExtractTest, CorruptDataIsAnError) {
  std::string path = dir_ + "/bad.tar.xz";
  std::string noise(200000, '\0');
  for (size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  testing::WritePackage(path, {File("a", noise)});
  std::string bytes = testing::ReadFile(path);
  // The middle of the file lies away from the xz header in front and the index and footer at the
  // end, so the archive still opens and starts, and the damage shows only while unpacking. XOR
  // with a nonzero value is sure to change the byte.
  bytes[bytes.size() / 2] ^= 0x55;
  testing::WriteFile(path, bytes);
  auto reader = PackageReader::Open(path);
  ASSERT_TRUE(reader);
  ASSERT_TRUE((*reader)->Start());
  RecordingBar bar;
  Result<void> r = ExtractAll(**reader, dir_ + "/out", bar.Fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message, "xz: compressed data is corrupt");
}

// The loop itself never follows a link it finds below the directory (one
// made after any check before it): each case's first entry that would pass
// through one, or land on one, fails naming it, and what the links point to
// is left as it was.
TEST_F(ExtractTest, NeverFollowsALinkBelowTheDirectory) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::vector<testing::ArchiveEntry> entries;
    std::string error;  // after "OUT/"
  };
  const std::string out = dir_ + "/out", elsewhere = dir_ + "/elsewhere";
  Case cases[] = {
      {"a directory link",
       {{"etc", elsewhere}},
       {File("etc/conf", "new")},
       "etc/conf: below the symbolic link OUT/etc, not followed"},
      {"a file link",
       {{"tool", elsewhere + "/file"}},
       {File("tool", "new")},
       "tool: a symbolic link, not followed"},
      {"a link deep down, reached by a directory entry",
       {{"a/b", elsewhere}},
       {Dir("a/b/c/")},
       "a/b/c: below the symbolic link OUT/a/b, not followed"},
      {"a directory entry on a link",
       {{"d", elsewhere}},
       {Dir("d/")},
       "d: a symbolic link, not followed"},
      {"a dangling link",
       {{"new", elsewhere + "/none"}},
       {File("new", "x")},
       "new: a symbolic link, not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(std::system(("rm -rf '" + out + "' '" + elsewhere + "'").c_str()),
              0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((out + "/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    testing::WriteFile(elsewhere + "/file", "old");
    for (const auto& [name, target] : c.links)
      ASSERT_EQ(symlink(target.c_str(), (out + "/" + name).c_str()), 0);
    std::string path = dir_ + "/p.tar.xz";
    testing::WritePackage(path, c.entries);
    auto reader = PackageReader::Open(path);
    ASSERT_TRUE(reader);
    ASSERT_TRUE((*reader)->Start());
    RecordingBar bar;
    Result<void> r = ExtractAll(**reader, out, bar.Fn());
    ASSERT_FALSE(r);
    std::string want = out + "/" + c.error;
    for (size_t at; (at = want.find("OUT")) != std::string::npos;)
      want.replace(at, 3, out);
    EXPECT_EQ(r.error().Message, want);
    EXPECT_EQ(testing::ReadFile(elsewhere + "/file"), "old");
    EXPECT_EQ(
        std::system(("test \"$(ls -A '" + elsewhere + "')\" = file").c_str()),
        0);
  }
}

// The directory itself as a link is refused before anything is made.
TEST_F(ExtractTest, RefusesADirectoryThatIsALink) {
  const std::string out = dir_ + "/out", elsewhere = dir_ + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), out.c_str()), 0);
  std::string path = dir_ + "/p.tar.xz";
  testing::WritePackage(path, {File("x", "new")});
  auto reader = PackageReader::Open(path);
  ASSERT_TRUE(reader);
  ASSERT_TRUE((*reader)->Start());
  RecordingBar bar;
  Result<void> r = ExtractAll(**reader, out, bar.Fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message, out + ": a symbolic link, not followed");
  EXPECT_NE(access((elsewhere + "/x").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace vorlets
