/*
 * Packs small directory trees with PackDirectory and checks the archive by reading it back, or
 * checks the error and that no archive was left. WriteTree makes a tree that meets the packing
 * rules; a test then adds to it or breaks it before packing. List reads the result through
 * PackageReader into plain entries that can be compared by position or name. Each tree and its
 * archive live in a temporary root, with the archive beside the tree because PackDirectory refuses
 * an output inside it.
 */
#include "repo/pack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/manifest.h"
#include "archive/manifest_read.h"
#include "archive/package_reader.h"
#include "testutil/archive_builder.h"
#include "testutil/temp_root.h"

namespace vorlets {
namespace {

using testing::ReadFile;
using testing::TempRoot;
using testing::WriteFile;

constexpr const char* kManifest =
    R"({"name":"hello-1.0","version":"1.0","family":"hello","serial":2})";

// A tree that packs: the three members with a role and a few files.
void WriteTree(const std::string& dir) {
  // The names and modes are picked for the order test: bin.txt stands next to the directory bin,
  // the two scripts have different modes, a/b/c is nested, and one directory is empty. The scripts
  // start with #! and are executable, since packing refuses them otherwise.
  WriteFile(dir + "/manifest.json", kManifest);
  WriteFile(dir + "/postinstall.sh", "#!/bin/sh\necho hi\n", 0755);
  WriteFile(dir + "/remove.sh", "#!/bin/sh\n", 0700);
  WriteFile(dir + "/bin/hello", "x", 0755);
  WriteFile(dir + "/bin.txt", "y");
  WriteFile(dir + "/a/b/c", "z", 0600);
  std::filesystem::create_directories(dir + "/empty");
}

struct Listed {
  std::string Name;
  EntryKind Kind;
  uint32_t Mode;
  std::string Data;
};

// gtest's ASSERT macros need a function returning void, so failures are recorded with EXPECT and
// the reading stops by hand. The caller then gets the entries read so far, and the test has
// already failed.
std::vector<Listed> List(const std::string& archive) {
  std::vector<Listed> out;
  auto reader = PackageReader::Open(archive);
  EXPECT_TRUE(reader.has_value());
  if (!reader) return out;
  EXPECT_TRUE((*reader)->Start().has_value());
  for (;;) {
    auto e = (*reader)->Next();
    EXPECT_TRUE(e.has_value()) << e.error().Message;
    if (!e || !*e) break;
    Listed l{(*e)->Name, (*e)->Kind, (*e)->Mode, ""};
    // An empty block ends the data of the entry, so a directory, which has none, ends up with an
    // empty string.
    for (;;) {
      auto block = (*reader)->ReadBlock();
      EXPECT_TRUE(block.has_value());
      if (!block || block->Bytes.empty()) break;
      l.Data.append(block->Bytes);
    }
    out.push_back(l);
  }
  return out;
}

// The manifest and the two scripts come first, in a fixed order, and the rest follows in byte
// order of the full names, where directories end in a slash. That is why bin.txt precedes bin/:
// the dot is 0x2E and the slash 0x2F. It also puts a directory before its contents, as with a/,
// a/b/ and a/b/c.
TEST(PackTest, EntriesInTheirOrderWithModes) {
  TempRoot root;
  const std::string dir = root.Dir() + "/pkg";
  WriteTree(dir);
  PackOptions opts;
  opts.Output = root.Dir() + "/out.tar.xz";
  Result<Packed> p = PackDirectory(dir, opts);
  ASSERT_TRUE(p.has_value()) << p.error().Message;
  EXPECT_EQ(p->Path, opts.Output);
  EXPECT_EQ(p->Meta.Name, "hello-1.0");

  struct {
    const char* name;
    EntryKind kind;
    uint32_t mode;
    const char* data;
  } want[] = {
      {"manifest.json", EntryKind::kRegular, 0644, kManifest},
      {"postinstall.sh", EntryKind::kRegular, 0755, "#!/bin/sh\necho hi\n"},
      {"remove.sh", EntryKind::kRegular, 0700, "#!/bin/sh\n"},
      {"a/", EntryKind::kDirectory, 0755, ""},
      {"a/b/", EntryKind::kDirectory, 0755, ""},
      {"a/b/c", EntryKind::kRegular, 0600, "z"},
      {"bin.txt", EntryKind::kRegular, 0644, "y"},
      {"bin/", EntryKind::kDirectory, 0755, ""},
      {"bin/hello", EntryKind::kRegular, 0755, "x"},
      {"empty/", EntryKind::kDirectory, 0755, ""},
  };
  std::vector<Listed> got = List(p->Path);
  // The sizes must agree before the loop, which uses the index of one list in the other.
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].Name, want[i].name);
    EXPECT_EQ(got[i].Kind, want[i].kind);
    EXPECT_EQ(got[i].Mode, want[i].mode);
    EXPECT_EQ(got[i].Data, want[i].data);
  }
  // Reading the manifest from the finished archive shows that the package's own reader accepts it;
  // the serial 2 comes from kManifest.
  Result<Manifest> m = ManifestReadXZ(p->Path);
  ASSERT_TRUE(m.has_value()) << m.error().Message;
  EXPECT_EQ(m->Serial, 2u);
}

TEST(PackTest, SameTreeSameBytes) {
  TempRoot root;
  const std::string dir = root.Dir() + "/pkg";
  WriteTree(dir);
  // After the output path come the time stamp and the thread count. The same tree packed with one
  // thread and with four must give equal bytes.
  PackOptions a{root.Dir() + "/a.tar.xz", 0, 1};
  PackOptions b{root.Dir() + "/b.tar.xz", 0, 4};
  ASSERT_TRUE(PackDirectory(dir, a).has_value());
  // Other times on disk, another thread count: the same archive.
  struct timespec times[2] = {{1000000, 0}, {2000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/bin/hello").c_str(), times, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/a").c_str(), times, 0), 0);
  Result<Packed> second = PackDirectory(dir, b);
  ASSERT_TRUE(second.has_value());
  Result<Packed> first = PackDirectory(dir, a);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Sha256, second->Sha256);
  // The digest is what PackDirectory reports, while this compares what reached the disk.
  EXPECT_EQ(ReadFile(a.Output), ReadFile(b.Output));
  // The time stamp given is the only one in the archive.
  PackOptions c{root.Dir() + "/c.tar.xz", 1700000000, 0};
  // Only the time stamp is meant to change the bytes; a thread count of 0 is accepted as well.
  Result<Packed> stamped = PackDirectory(dir, c);
  ASSERT_TRUE(stamped.has_value());
  EXPECT_NE(stamped->Sha256, first->Sha256);
}

TEST(PackTest, TheShippedBlockSizeIsTwentyMiB) {
  // The end-to-end test packs with a test build's smaller blocks; the
  // library, as vorlets-repo links it, keeps these.
  EXPECT_EQ(PackBlockSize(), uint64_t{20} << 20);
  // 20 << 20 is 20971520 bytes. The function and the default option are checked separately, as
  // either could change without the other.
  EXPECT_EQ(PackOptions().BlockSize, uint64_t{20} << 20);
}

TEST(PackTest, LargePackagesHaveSeveralBlocks) {
  TempRoot root;
  const std::string dir = root.Dir() + "/pkg";
  WriteTree(dir);
  std::string payload;
  // The loop stops at the first size of at least 2621440 bytes, which is 2.5 MiB. A line has at
  // most 11 bytes, so that takes about 241000 lines, and i * 7919 reaches about 1.9 billion, still
  // within a 32-bit int. A payload much larger than this would overflow it.
  for (int i = 0; payload.size() < (5 << 20) / 2; ++i) {
    payload += "line " + std::to_string(i * 7919 % 100003) + "\n";
  }
  WriteFile(dir + "/payload.bin", payload);
  PackOptions opts;
  opts.Output = root.Dir() + "/big.tar.xz";
  // With blocks of 1048576 bytes, 2.5 MiB of payload plus a few KiB of tar headers and small files
  // fill two blocks and part of a third.
  opts.BlockSize = 1 << 20;
  Result<Packed> p = PackDirectory(dir, opts);
  ASSERT_TRUE(p.has_value()) << p.error().Message;
  EXPECT_EQ(testing::XzBlockCount(p->Path), 3);
  std::vector<Listed> got = List(p->Path);
  // WriteTree gives ten entries and the payload is the eleventh; it sorts last because \"p\" comes
  // after \"empty/\".
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(got[10].Name, "payload.bin");
  // EXPECT_EQ would print both strings of several megabytes on a mismatch.
  EXPECT_TRUE(got[10].Data == payload);
}

// Each case breaks one rule; the archive must not appear.
TEST(PackTest, Refusals) {
  // breakTree is a plain function pointer, so the lambdas can't capture anything and get the
  // directory as an argument. Each starts from a tree that would pack, so the expected message
  // belongs to the one rule it breaks.
  struct Case {
    const char* what;
    void (*breakTree)(const std::string& dir);
    std::string message;  // after "DIR/"
  };
  const Case cases[] = {
      {"no manifest",
       [](const std::string& d) { unlink((d + "/manifest.json").c_str()); },
       "manifest.json: missing"},
      {"manifest not an object",
       [](const std::string& d) { WriteFile(d + "/manifest.json", "[1]"); },
       "manifest.json: the manifest must be an object, not array"},
      {"serial as a string",
       [](const std::string& d) {
         WriteFile(d + "/manifest.json", R"({"name":"x","serial":"7"})");
       },
       ""},
      {"empty manifest",
       [](const std::string& d) { WriteFile(d + "/manifest.json", ""); },
       "manifest.json: end of input"},
      {"unsafe name",
       [](const std::string& d) {
         WriteFile(d + "/manifest.json", R"({"name":"../x"})");
       },
       "manifest.json: invalid package name \"../x\""},
      {"no name",
       [](const std::string& d) {
         // A missing name is treated like an empty one and gets the same message as an invalid
         // name.
         WriteFile(d + "/manifest.json", R"({"version":"1"})");
       },
       "manifest.json: invalid package name \"\""},
      {"manifest a directory",
       [](const std::string& d) {
         // The file has to go first, since mkdir fails on a name that exists.
         unlink((d + "/manifest.json").c_str());
         mkdir((d + "/manifest.json").c_str(), 0755);
       },
       "manifest.json: not a regular file"},
      {"no postinstall.sh",
       [](const std::string& d) { unlink((d + "/postinstall.sh").c_str()); },
       "postinstall.sh: missing"},
      {"no remove.sh",
       [](const std::string& d) { unlink((d + "/remove.sh").c_str()); },
       "remove.sh: missing"},
      {"remove.sh not executable",
       [](const std::string& d) { chmod((d + "/remove.sh").c_str(), 0644); },
       "remove.sh: not executable"},
      {"postinstall.sh without #!",
       [](const std::string& d) {
         // The mode is given as 0755 so that the file is still executable and only its first bytes
         // are wrong.
         WriteFile(d + "/postinstall.sh", "echo hi\n", 0755);
       },
       "postinstall.sh: does not start with #!"},
      {"empty remove.sh",
       [](const std::string& d) { WriteFile(d + "/remove.sh", "", 0755); },
       "remove.sh: does not start with #!"},
      {"postinstall.sh a directory",
       [](const std::string& d) {
         unlink((d + "/postinstall.sh").c_str());
         mkdir((d + "/postinstall.sh").c_str(), 0755);
       },
       "postinstall.sh: not a regular file"},
      {"script a symbolic link",
       [](const std::string& d) {
         // The link leads to a valid, executable script, so it is refused for being a link and not
         // for what it points to.
         unlink((d + "/remove.sh").c_str());
         symlink("postinstall.sh", (d + "/remove.sh").c_str());
       },
       "remove.sh: a symbolic link; only regular files and directories can "
       "be packed"},
      {"symbolic link deep inside",
       [](const std::string& d) { symlink("c", (d + "/a/b/link").c_str()); },
       "a/b/link: a symbolic link; only regular files and directories can be "
       "packed"},
      {"FIFO",
       [](const std::string& d) { mkfifo((d + "/bin/fifo").c_str(), 0644); },
       "bin/fifo: a FIFO; only regular files and directories can be packed"},
      {"socket",
       [](const std::string& d) {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::string path = d + "/sock";
         // The path must be shorter than sun_path: copy adds no terminating zero, and the one
         // needed comes from the zeroed struct.
         ASSERT_LT(path.size(), sizeof addr.sun_path);
         path.copy(addr.sun_path, path.size());
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
                   0);
         // Closing the descriptor leaves the socket's name in the directory, which is what the
         // packer then meets.
         close(fd);
       },
       "sock: a socket; only regular files and directories can be packed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    const std::string dir = root.Dir() + "/p";
    WriteTree(dir);
    c.breakTree(dir);
    PackOptions opts;
    // The archive gets a directory of its own, so the check for emptiness also catches a partial
    // or temporary file under another name.
    opts.Output = root.Dir() + "/out/x.tar.xz";
    std::filesystem::create_directories(root.Dir() + "/out");
    Result<Packed> p = PackDirectory(dir, opts);
    ASSERT_FALSE(p.has_value());
    // A case without a message pins only the file named at the start of the error and leaves the
    // rest of the wording open.
    if (!c.message.empty()) {
      EXPECT_EQ(p.error().Message, dir + "/" + c.message);
    } else {
      EXPECT_TRUE(p.error().Message.starts_with(dir + "/manifest.json: "))
          << p.error().Message;
    }
    EXPECT_TRUE(std::filesystem::is_empty(root.Dir() + "/out"));
  }
}

TEST(PackTest, RefusesAnArchiveInsideTheTree) {
  TempRoot root;
  const std::string dir = root.Dir() + "/pkg";
  WriteTree(dir);
  for (const std::string& out :
       {dir + "/x.tar.xz", dir + "/bin/x.tar.xz", root.Dir() + "/pkg/./y"}) {
    SCOPED_TRACE(out);
    PackOptions opts;
    opts.Output = out;
    Result<Packed> p = PackDirectory(dir, opts);
    ASSERT_FALSE(p.has_value());
    // The message repeats the output path as it was given, so the third case keeps its \"/./\".
    EXPECT_EQ(p.error().Message,
              out + ": inside " + dir +
                  ", so the next pack would hold it; write the archive "
                  "elsewhere (-o)");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // This path begins with the same characters as the tree's but lies beside it, so comparing
  // prefixes without the slash would refuse it wrongly.
  PackOptions beside;
  beside.Output = root.Dir() + "/pkg.tar.xz";
  EXPECT_TRUE(PackDirectory(dir, beside).has_value());
}

TEST(PackTest, LongAndUnusualNamesRoundTrip) {
  TempRoot root;
  const std::string dir = root.Dir() + "/pkg";
  WriteTree(dir);
  // The path is 120 + 1 + 90 = 211 bytes long, more than the 100 bytes of the name field in a tar
  // header.
  const std::string deep = std::string(120, 'd') + "/" + std::string(90, 'f');
  const std::string names[] = {deep, "caf\xc3\xa9.txt", "raw\xff\xfe",
                               "sp ace"};
  // Each file holds its own name, so data stored under the wrong entry would show. The bytes 0xFF
  // 0xFE aren't valid UTF-8 and must come back unchanged.
  for (const std::string& n : names) WriteFile(dir + "/" + n, n);
  PackOptions opts;
  opts.Output = root.Dir() + "/n.tar.xz";
  ASSERT_TRUE(PackDirectory(dir, opts).has_value());
  std::vector<Listed> got = List(opts.Output);
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    auto it = std::find_if(got.begin(), got.end(),
                           [&](const Listed& l) { return l.Name == n; });
    ASSERT_NE(it, got.end());
    EXPECT_EQ(it->Data, n);
  }
}

}  // namespace
}  // namespace vorlets
