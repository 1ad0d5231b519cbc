#include "base/option_scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vorlets {
namespace {

// The items in short: "op:TEXT", "opt:INDEX=VALUE", "bad:TEXT", "miss:INDEX".
std::string scan(const std::vector<std::string>& args) {
  static const std::vector<LongOption> kOptions = {
      {"json"},
      {"help", false, 'h'},
      {"since", true},
      {"output", true, 'o'},
  };
  std::string out;
  for (const OptionItem& item : ScanOptions(args, kOptions)) {
    if (!out.empty()) out += ' ';
    switch (item.What) {
      case OptionItem::Kind::kOperand:
        out += "op:" + item.Text;
        break;
      case OptionItem::Kind::kOption:
        out += "opt:" + std::to_string(item.Option) + "=" + item.Text;
        break;
      case OptionItem::Kind::kUnknown:
        out += "bad:" + item.Text;
        break;
      case OptionItem::Kind::kMissingValue:
        out += "miss:" + std::to_string(item.Option);
        break;
    }
  }
  return out;
}

TEST(ScanOptions, InTheOrderWritten) {
  struct Case {
    std::vector<std::string> Args;
    std::string Want;
  };
  const Case cases[] = {
      {{}, ""},
      {{"a", "--json", "b"}, "op:a opt:0= op:b"},
      {{"--since", "2000", "x"}, "opt:2=2000 op:x"},
      {{"--since=2000", "x"}, "opt:2=2000 op:x"},
      {{"--since="}, "opt:2="},
      // A value is whatever follows, options and "--" included.
      {{"--since", "--json"}, "opt:2=--json"},
      {{"--since", "--"}, "opt:2=--"},
      {{"-o", "-x", "y"}, "opt:3=-x op:y"},
      {{"x", "--since"}, "op:x miss:2"},
      {{"-o"}, "miss:3"},
      // "--" ends the options; "-" and "" are operands.
      {{"--", "--json", "-h"}, "op:--json op:-h"},
      {{"a", "--", "--"}, "op:a op:--"},
      {{"-", "", "-h"}, "op:- op: opt:1="},
      // Only options written out in full.
      {{"--js", "--jsonx", "--json=1", "-hx", "-x", "-oFILE"},
       "bad:--js bad:--jsonx bad:--json=1 bad:-hx bad:-x bad:-oFILE"},
      {{"--help", "--bogus=3", "z", "-h"}, "opt:1= bad:--bogus=3 op:z opt:1="},
      {{"--output=f", "--output", "g"}, "opt:3=f opt:3=g"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.Args) joined += "[" + a + "]";
    EXPECT_EQ(scan(c.Args), c.Want) << joined;
  }
}

TEST(ScanOptions, EachScanStartsAfresh) {
  // getopt keeps state between calls: a scan that ended inside an option's
  // value or after "--" leaves nothing behind for the next.
  EXPECT_EQ(scan({"--", "a"}), "op:a");
  EXPECT_EQ(scan({"-o"}), "miss:3");
  EXPECT_EQ(scan({"b", "--json"}), "op:b opt:0=");
}

TEST(ScanOptions, PosixlyCorrectChangesNothing) {
  ::setenv("POSIXLY_CORRECT", "1", 1);
  const std::string got = scan({"a", "--json", "b"});
  ::unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(got, "op:a opt:0= op:b");
}

}  // namespace
}  // namespace vorlets
