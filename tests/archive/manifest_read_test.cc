#include "archive/manifest_read.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "testutil/archive_builder.h"

namespace vorlets {
namespace {

using testing::ArchiveEntry;
using testing::File;
using testing::TarFormat;

class ManifestReadXZTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/manifest-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Package(const std::vector<ArchiveEntry>& entries,
                      TarFormat format = TarFormat::kPax,
                      size_t block_size = 0) {
    std::string path = dir_ + "/p" + std::to_string(n_++) + ".tar.xz";
    testing::WritePackage(path, entries, format, block_size);
    return path;
  }
  std::string dir_;
  int n_ = 0;
};

TEST_F(ManifestReadXZTest, FindsTheFirstMatchingEntry) {
  const std::string a = R"({"name":"a"})";
  const std::string b = R"({"name":"b"})";
  const std::string long_dir(150, 'd');
  struct {
    std::vector<ArchiveEntry> entries;
    TarFormat format;
    const char*
        name;  // expected Name, or nullptr for "can't find manifest.json"
  } cases[] = {
      {{File("pkg/manifest.json", a)}, TarFormat::kPax, "a"},
      {{File("./manifest.json", a)}, TarFormat::kUstar, "a"},
      {{File("manifest.json", a)}, TarFormat::kGnu, "a"},
      {{File("amanifest.json", a)}, TarFormat::kPax, nullptr},
      {{testing::Dir("manifest.json/"), File("manifest.json/x", a)},
       TarFormat::kPax,
       nullptr},
      {{File("x", "1"), File("manifest.json", a), File("q/manifest.json", b)},
       TarFormat::kPax,
       "a"},
      {{File("q/manifest.json", b), File("manifest.json", a)},
       TarFormat::kUstar,
       "b"},
      {{File("readme", "no manifest")}, TarFormat::kPax, nullptr},
      {{}, TarFormat::kPax, nullptr},
      // Long names: a pax extended header and a GNU long-name entry.
      {{File(long_dir + "/manifest.json", a)}, TarFormat::kPax, "a"},
      {{File(long_dir + "/manifest.json", b)}, TarFormat::kGnu, "b"},
      {{File(long_dir + "/amanifest.json", b)}, TarFormat::kGnu, nullptr},
  };
  for (const auto& c : cases) {
    std::string path = Package(c.entries, c.format);
    SCOPED_TRACE(path);
    Result<Manifest> m = ManifestReadXZ(path);
    if (c.name == nullptr) {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().Message, "can't find manifest.json");
    } else {
      ASSERT_TRUE(m) << m.error().Message;
      EXPECT_EQ(m->Name, c.name);
    }
  }
}

TEST_F(ManifestReadXZTest, SeveralXzBlocks) {
  std::vector<ArchiveEntry> entries;
  std::string filler;
  for (int i = 0; i < 40000; ++i)
    filler += std::to_string(i * 7919 % 10007) + "\n";
  for (int i = 0; i < 8; ++i)
    entries.push_back(File("data/f" + std::to_string(i), filler));
  entries.push_back(
      File("pkg/manifest.json", R"({"name":"multi","serial":9})"));
  std::string path = Package(entries, TarFormat::kPax, 64 << 10);
  ASSERT_GT(testing::XzBlockCount(path), 4);
  Result<Manifest> m = ManifestReadXZ(path);
  ASSERT_TRUE(m) << m.error().Message;
  EXPECT_EQ(m->Name, "multi");
  EXPECT_EQ(m->Serial, 9u);
}

TEST_F(ManifestReadXZTest, Failures) {
  std::string missing = dir_ + "/missing.tar.xz";
  EXPECT_EQ(ManifestReadXZ(missing).error().Message,
            "open " + missing + ": no such file or directory");

  std::string plain = dir_ + "/plain.tar";
  {
    std::string tar = testing::BuildTar({File("manifest.json", "{}")});
    FILE* f = std::fopen(plain.c_str(), "wb");
    std::fwrite(tar.data(), 1, tar.size(), f);
    std::fclose(f);
  }
  EXPECT_EQ(ManifestReadXZ(plain).error().Message,
            "xz: file format not recognized");

  std::string good = Package(
      {File("x", std::string(100000, 'x')), File("manifest.json", "{}")});
  std::string cut = dir_ + "/cut.tar.xz";
  std::system(("head -c 200 '" + good + "' > '" + cut + "'").c_str());
  EXPECT_EQ(ManifestReadXZ(cut).error().Message, "xz: unexpected end of input");

  std::string bad_json = Package({File("manifest.json", "{\"name\":")});
  EXPECT_EQ(ManifestReadXZ(bad_json).error().Message,
            "manifest.json: unexpected end of input");
  std::string empty = Package({File("manifest.json", "")});
  EXPECT_EQ(ManifestReadXZ(empty).error().Message,
            "manifest.json: end of input");

  // Not a tar archive inside the xz stream.
  std::string junk = dir_ + "/junk.tar.xz";
  {
    std::string xz = testing::XzCompress(std::string(2000, 'j'));
    FILE* f = std::fopen(junk.c_str(), "wb");
    std::fwrite(xz.data(), 1, xz.size(), f);
    std::fclose(f);
  }
  EXPECT_FALSE(ManifestReadXZ(junk));
}

}  // namespace
}  // namespace vorlets
