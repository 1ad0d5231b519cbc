#include "base/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlets {
namespace {

TEST(TerminalTextTest, Escapes) {
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain name-1.0", "plain name-1.0"},
      {"tab\tand\nnewline", "tab\tand\nnewline"},
      {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
      {"over\rwrite", "over\\x0dwrite"},
      {"bell\a nul", "bell\\x07 nul"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"csi \xc2\x9b"
       "31m",
       "csi \\xc2\\x9b31m"},                                 // U+009B in UTF-8
      {"c1 \xc2\x80 \xc2\x9f", "c1 \\xc2\\x80 \\xc2\\x9f"},  // both ends
      {"nbsp \xc2\xa0", "nbsp \xc2\xa0"},                    // U+00A0 stays
      {"raw \x9b"
       "31m",
       "raw \\x9b31m"},                          // stray C1 byte
      {"latin1 \xe9t\xe9", "latin1 \xe9t\xe9"},  // other stray bytes
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6"},
      {"cut \xe2\x82", "cut \xe2\\x82"},  // incomplete at the end
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControls(c.in), c.out) << c.in;
  }
}

// A field escapes tab and newline as well; everything else as above.
TEST(TerminalTextTest, FieldsEscapeTabAndNewlineToo) {
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain name-1.0", "plain name-1.0"},
      {"tab\tand\nnewline", "tab\\x09and\\x0anewline"},
      {"forged\n[1] evil-1 : 1.0", "forged\\x0a[1] evil-1 : 1.0"},
      {"\x1b[2Jover\rwrite", "\\x1b[2Jover\\x0dwrite"},
      {"csi \xc2\x9b", "csi \\xc2\\x9b"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeField(c.in), c.out) << c.in;
  }
}

// Fed in pieces of every size, the result is that of the whole text.
TEST(TerminalTextTest, PiecesGiveTheSameAsTheWhole) {
  const std::string text =
      "a\xc2\x9b"
      "b\xe2\x82\xac\x1b[0m\xf0\x9f\x93\xa6\x9b\xe2\x82";
  const std::string whole = EscapeControls(text);
  for (size_t size = 1; size <= text.size(); ++size) {
    ControlEscaper e;
    std::string out;
    for (size_t i = 0; i < text.size(); i += size) {
      e.Feed(std::string_view(text).substr(i, size), out);
    }
    e.Finish(out);
    EXPECT_EQ(out, whole) << "pieces of " << size;
  }
}

}  // namespace
}  // namespace vorlets
