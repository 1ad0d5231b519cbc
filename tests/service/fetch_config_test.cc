// service.conf: the switch and the bound; what can't be read turns
// fetching off.
#include "udpsocket/fetch_config.h"

#include <gtest/gtest.h>

#include "testutil/temp_root.h"

namespace vorlets {
namespace {

// 4294967296 bytes. The shift is done in 64 bits, because the result doesn't fit in 32.
constexpr uint64_t kDefaultMax = uint64_t{4096} << 20;

TEST(FetchConfigTest, Table) {
  // Keys and values ignore case, surrounding blanks and a carriage return, and a later valid line
  // overrides an earlier one. An unknown key is complained about but leaves fetching on, whereas a
  // line without "=" or with a bad value turns it off. A rejected size leaves the default in max.
  struct {
    const char* text;
    bool fetch;
    uint64_t max;
    size_t complaints;
  } cases[] = {
      {"", true, kDefaultMax, 0},
      {"# nothing\n\n   \n", true, kDefaultMax, 0},
      {"fetch-for-lan = no\n", false, kDefaultMax, 0},
      {"fetch-for-lan=off", false, kDefaultMax, 0},
      {"  Fetch-For-LAN =  YES \r\n", true, kDefaultMax, 0},
      {"fetch-for-lan = 0\nfetch-for-lan = 1\n", true, kDefaultMax, 0},
      {"fetch-max-mb = 100\n", true, uint64_t{100} << 20, 0},
      {"fetch-for-lan = nope\n", false, kDefaultMax, 1},
      {"fetch-for-lan\n", false, kDefaultMax, 1},
      {"fetch-max-mb = 0\n", false, kDefaultMax, 1},
      {"fetch-max-mb = -5\n", false, kDefaultMax, 1},
      {"fetch-max-mb = 12 MB\n", false, kDefaultMax, 1},
      {"colour = blue\n", true, kDefaultMax, 1},
      // What can't be read keeps it off, even with a later "yes".
      {"fetch-for-lan = nope\nfetch-for-lan = yes\n", false, kDefaultMax, 1},
      {"fetch-max-mb = lots\nfetch-for-lan = on\n", false, kDefaultMax, 1},
      {"x\nfetch-for-lan = 1\n", false, kDefaultMax, 1},
  };
  for (const auto& c : cases) {
    // New for each case, so the count belongs to one text.
    std::vector<std::string> complaints;
    FetchConfig got = ParseFetchConfig(c.text, complaints);
    EXPECT_EQ(got.FetchForLan, c.fetch) << c.text;
    EXPECT_EQ(got.MaxBytes, c.max) << c.text;
    EXPECT_EQ(complaints.size(), c.complaints) << c.text;
  }
  std::vector<std::string> complaints;
  // Parsing goes on after the first bad line, so both are reported; lines are counted from 1.
  ParseFetchConfig("x\nfetch-for-lan = maybe\n", complaints);
  ASSERT_EQ(complaints.size(), 2u);
  EXPECT_EQ(complaints[0], "service.conf line 1: no \"key = value\"");
  EXPECT_EQ(complaints[1], "service.conf line 2: fetch-for-lan is yes or no");
}

TEST(FetchConfigTest, File) {
  testing::TempRoot root;
  const std::string path = root.Where().ServiceConfigPath();
  std::vector<std::string> complaints;
  // A missing file means the defaults, with fetching on and no complaint, unlike a path that
  // exists but can't be read as a file.
  EXPECT_TRUE(ReadFetchConfig(path, complaints).FetchForLan);  // no file
  EXPECT_TRUE(complaints.empty());
  testing::WriteFile(path, "fetch-for-lan = no\n", 0644);
  EXPECT_FALSE(ReadFetchConfig(path, complaints).FetchForLan);
  EXPECT_TRUE(complaints.empty());
  // Not a file at all: off, and said.
  const std::string dir = root.Dir() + "/conf.d";
  // Writing a file below it makes conf.d a directory, and that directory is then passed as the
  // configuration path.
  testing::WriteFile(dir + "/x", "", 0644);
  EXPECT_FALSE(ReadFetchConfig(dir, complaints).FetchForLan);
  EXPECT_EQ(complaints.size(), 1u);
}

}  // namespace
}  // namespace vorlets
