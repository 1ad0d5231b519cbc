// The text output of vorlets-query goes through this stream buffer: names,
// descriptions and paths come from the index, the registry and the file
// system, and a control character in them must not reach the terminal
// (base/terminal_text.h says which bytes are shown as \xHH). Tab and
// newline, which the text formats use, pass unchanged. JSON output does not
// go through it: JSON has escapes of its own.
#pragma once

#include <streambuf>
#include <string>

#include "base/terminal_text.h"

namespace vorlets {

class EscapingStreamBuf : public std::streambuf {
 public:
  // Writes to `target`, which must outlive this buffer.
  explicit EscapingStreamBuf(std::streambuf* target) : target_(target) {}
  ~EscapingStreamBuf() override { Finish(); }
  EscapingStreamBuf(const EscapingStreamBuf&) = delete;
  EscapingStreamBuf& operator=(const EscapingStreamBuf&) = delete;

  // Writes what is held back (a UTF-8 sequence not yet complete) and flushes
  // the target. False when a write to the target failed, now or before.
  bool Finish();

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool put(const std::string& bytes);

  std::streambuf* target_;
  ControlEscaper escaper_;
  bool failed_ = false;
};

}  // namespace vorlets
