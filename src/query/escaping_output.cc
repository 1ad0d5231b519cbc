/*
 * Each write goes through the escaper into a temporary string and from there to the target; the
 * first short write sets failed_, after which put writes nothing more and sync and Finish report
 * failure.
 */
#include "query/escaping_output.h"

namespace vorlets {

bool EscapingStreamBuf::put(const std::string& bytes) {
  if (failed_) return false;
  const auto n = static_cast<std::streamsize>(bytes.size());
  if (n > 0 && target_->sputn(bytes.data(), n) != n) failed_ = true;
  return !failed_;
}

std::streamsize EscapingStreamBuf::xsputn(const char* s, std::streamsize n) {
  std::string out;
  escaper_.Feed(std::string_view(s, static_cast<size_t>(n)), out);
  // The count is of input bytes, not of out, whose length can differ: a held-back byte leaves out
  // empty yet counts as taken.
  return put(out) ? n : 0;
}

EscapingStreamBuf::int_type EscapingStreamBuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) {
    return traits_type::not_eof(ch);
  }
  const char c = traits_type::to_char_type(ch);
  return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

int EscapingStreamBuf::sync() {
  if (failed_ || target_->pubsync() != 0) return -1;
  return 0;
}

bool EscapingStreamBuf::Finish() {
  std::string out;
  escaper_.Finish(out);
  put(out);
  return sync() == 0;
}

}  // namespace vorlets
