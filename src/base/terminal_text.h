// Text from outside (package names, descriptions, paths out of an index)
// made safe to show on a terminal: a control character could otherwise move
// the cursor, rewrite what is on screen or change the terminal's settings.
// Each byte of a control character is shown as \xHH (two lowercase
// hexadecimal digits): the C0 controls (ESC and CR among them) but tab and
// newline, DEL, the C1 controls U+0080..U+009F (CSI among them) encoded in
// UTF-8, and the bytes 0x80..0x9F where they are not part of a valid UTF-8
// sequence (a terminal in an 8-bit mode reads them as C1 controls). Every
// other byte, valid UTF-8 and other stray bytes included, passes unchanged.
#pragma once

#include <string>
#include <string_view>

namespace vorlets {

// The whole of `text`, escaped.
std::string EscapeControls(std::string_view text);

// A field (a name, a version, a description, a URL out of a database)
// printed inside a line of the program's own: escaped as EscapeControls
// does, and tab and newline as \x09 and \x0a too, so that a field can't
// forge a line, or a column of one.
std::string EscapeField(std::string_view text);

// The same for a text that arrives in pieces: a UTF-8 sequence cut between
// two pieces is held back until the next one.
class ControlEscaper {
 public:
  // Appends the escaped form of `piece` to `out`.
  void Feed(std::string_view piece, std::string& out);
  // Appends what was held back (an incomplete sequence, as stray bytes).
  void Finish(std::string& out);

 private:
  std::string held_;
};

}  // namespace vorlets
