/*
 * Finds where a buffered HTTP request head ends and parses it into the few facts the file server
 * acts on. FindHeadEnd is called again as the buffer grows until it gives a length above 0;
 * exactly that many bytes then go to ParseRequestHead, whose Target is what RequestedName turns
 * into a file name. No state is kept between calls, and the results own their text, so the caller
 * may reuse its buffer afterwards.
 */
#include "common/http_request.h"

#include <optional>

#include "base/text.h"

namespace vorlets {
namespace {

// The next line of `text` from `pos`: its bytes without the line end, and
// the position after the line end; nullopt when no line end follows.
struct Line {
  std::string_view Text;
  size_t Next;
};
std::optional<Line> nextLine(std::string_view text, size_t pos) {
  size_t lf = text.find('\n', pos);
  if (lf == std::string_view::npos) return std::nullopt;
  size_t end = lf;
  // The test against pos keeps an empty line from looking at the byte before it, which belongs to
  // the previous line or lies outside the buffer.
  if (end > pos && text[end - 1] == '\r') --end;
  return Line{text.substr(pos, end - pos), lf + 1};
}

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9'))
    return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isTokenChar(c)) return false;
  return true;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Whether the comma-separated list `value` holds `token` (ASCII case
// ignored).
bool listHas(std::string_view value, std::string_view token) {
  size_t pos = 0;
  // With <= the element after the last comma is looked at too, even an empty one: for "close" the
  // comma is put at 5, pos becomes 6 and the loop ends. Only the element is lowered, so `token`
  // must be lower case already.
  while (pos <= value.size()) {
    size_t comma = value.find(',', pos);
    if (comma == std::string_view::npos) comma = value.size();
    if (AsciiLower(trimBlanks(value.substr(pos, comma - pos))) == token)
      return true;
    pos = comma + 1;
  }
  return false;
}

}  // namespace

std::expected<size_t, Refusal> FindHeadEnd(std::string_view buffered) {
  size_t pos = 0;
  bool request_line = true;
  for (;;) {
    std::optional<Line> line = nextLine(buffered, pos);
    if (!line) {
      size_t partial = buffered.size() - pos;
      // An unfinished line can already be too long, so a client that never sends a line end is
      // refused here instead of being buffered further.
      if (request_line && partial > kMaxRequestLine)
        return std::unexpected(Refusal{414});
      if (buffered.size() > kMaxRequestHead)
        return std::unexpected(Refusal{request_line ? 414 : 431});
      return 0;
    }
    if (line->Next > kMaxRequestHead ||
        (request_line && line->Text.size() > kMaxRequestLine)) {
      return std::unexpected(Refusal{request_line ? 414 : 431});
    }
    pos = line->Next;
    if (line->Text.empty()) {
      if (!request_line) return pos;
      continue;
    }
    request_line = false;
  }
}

std::expected<RequestHead, Refusal> ParseRequestHead(std::string_view head) {
  size_t pos = 0;
  std::optional<Line> line;
  do {
    line = nextLine(head, pos);
    if (!line) return std::unexpected(Refusal{400});
    pos = line->Next;
  } while (line->Text.empty());

  std::string_view request = line->Text;
  size_t sp1 = request.find(' ');
  if (sp1 == std::string_view::npos) return std::unexpected(Refusal{0});
  size_t sp2 = request.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return std::unexpected(Refusal{400});
  std::string_view method = request.substr(0, sp1);
  std::string_view target = request.substr(sp1 + 1, sp2 - sp1 - 1);
  // The version takes all that follows the second space, so "GET /a b HTTP/1.1" yields "b
  // HTTP/1.1" and ends in 400.
  std::string_view version = request.substr(sp2 + 1);
  if (!isToken(method) || target.empty()) return std::unexpected(Refusal{400});
  for (char c : target) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
    // refused as control characters.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
      return std::unexpected(Refusal{400});
  }
  bool http10 = false;
  if (version == "HTTP/1.0") {
    http10 = true;
  } else if (version != "HTTP/1.1") {
    bool versioned = version.size() == 8 && version.starts_with("HTTP/") &&
                     version[5] >= '0' && version[5] <= '9' &&
                     version[6] == '.' && version[7] >= '0' &&
                     version[7] <= '9';
    return std::unexpected(Refusal{versioned ? 505 : 400});
  }

  RequestHead out;
  out.Method = std::string(method);
  out.Target = std::string(target);
  bool has_length = false, close = false;
  for (;;) {
    line = nextLine(head, pos);
    if (!line || line->Text.empty()) break;
    pos = line->Next;
    size_t colon = line->Text.find(':');
    // A folded line starts with a blank, so it has either no colon or a blank in its name, and
    // fails here; so does a blank before the colon.
    if (colon == std::string_view::npos ||
        !isToken(line->Text.substr(0, colon))) {
      return std::unexpected(Refusal{400});
    }
    std::string name = AsciiLower(line->Text.substr(0, colon));
    std::string_view value = trimBlanks(line->Text.substr(colon + 1));
    if (name == "content-length") {
      std::optional<uint64_t> n = ParseUint64(value);
      // Repeated lengths pass when they agree: 5 and 5 are accepted, 5 and 6 give 400.
      if (!n || (has_length && *n != out.BodyLength))
        return std::unexpected(Refusal{400});
      has_length = true;
      out.BodyLength = *n;
    } else if (name == "transfer-encoding") {
      out.UnframedBody = true;
      out.CarriesBody = true;
    } else if (name == "expect") {
      out.UnframedBody = true;
    } else if (name == "connection") {
      close = close || listHas(value, "close");
    }
  }
  out.CarriesBody = out.CarriesBody || out.BodyLength > 0;
  out.KeepAlive = !out.UnframedBody && !close && !http10;
  return out;
}

std::string RequestedName(std::string_view target) {
  // The query is cut before decoding, so an escaped question mark (%3F) stays part of the name.
  size_t query = target.find('?');
  if (query != std::string_view::npos) target = target.substr(0, query);
  if (!target.starts_with('/')) return ".";
  std::optional<std::string> decoded =
      PercentDecode(target.substr(1), /*refuse_nul=*/true);
  return decoded ? *decoded : ".";
}

}  // namespace vorlets
