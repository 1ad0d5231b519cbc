/*
 * Cuts names out of URL text: the file name a download is stored under and the host label to
 * display. UrlFileName checks the whole text first, then strips fragment, query, scheme and
 * authority in turn and decodes what is left before taking its last element. libcurl's parser
 * judges only the authority; HostLabel checks nothing and works on the raw text.
 */
#include "net/url.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "base/quote.h"
#include "base/text.h"

namespace vorlets {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::unexpected<Error> parseFail(const std::string& url,
                                 const std::string& why) {
  return Fail("parse " + Quote(url) + ": " + why);
}

// Host and port checked by libcurl's URL parser; userinfo is allowed.
Result<void> checkAuthority(const std::string& url,
                            std::string_view authority) {
  if (authority.empty()) return {};
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u) return parseFail(url, "out of memory");
  // The authority is tried under a fixed scheme and path, so the verdict doesn't depend on whether
  // libcurl knows the URL's own scheme.
  std::string probe = "http://" + std::string(authority) + "/";
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, probe.c_str(), 0);
  if (rc != CURLUE_OK) return parseFail(url, curl_url_strerror(rc));
  return {};
}

// The last element of a slash-separated path: trailing slashes ignored,
// "." for an empty path, "/" for a path of slashes.
std::string lastElement(std::string path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Only slashes were there: "///" gives "/", while "/a/b/" goes on as "/a/b" and gives "b".
  if (path.empty()) return "/";
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

size_t SchemeLength(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return 0;
  for (size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(text[i], i == 0)) return 0;
  }
  return colon;
}

Result<std::string> UrlFileName(const std::string& url) {
  for (size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (c < 0x20 || c == 0x7f) {
      return parseFail(url, "invalid control character in URL");
    }
    // Runs before anything is cut off, so a bad escape in the query or fragment fails the URL too.
    // "%4" at the very end is refused for want of a second digit.
    if (c == '%' && (i + 2 >= url.size() || HexDigitValue(url[i + 1]) < 0 ||
                     HexDigitValue(url[i + 2]) < 0)) {
      return parseFail(url, "invalid URL escape " + Quote(url.substr(i, 3)));
    }
  }
  std::string_view rest(url);
  rest = rest.substr(0, rest.find('#'));
  // Cut before any search for slashes: "/a.xz?p=/b" must give "a.xz", not "b".
  rest = rest.substr(0, rest.find('?'));

  size_t scheme = SchemeLength(rest);
  bool opaque = false;
  if (scheme > 0) {
    rest.remove_prefix(scheme + 1);
    // No slash after the scheme means no path: "localhost:80/a" reads "localhost" as the scheme
    // and yields ".".
    opaque = !rest.starts_with('/');
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (Result<void> r = checkAuthority(url, authority); !r) {
      return std::unexpected(r.error());
    }
    rest = slash == std::string_view::npos ? std::string_view()
                                           : rest.substr(slash);
  }
  if (opaque) return std::string(".");
  // Every escape was checked above, so the path decodes.
  std::optional<std::string> path = PercentDecode(rest, /*refuse_nul=*/false);
  if (!path) return parseFail(url, "invalid URL escape");
  return lastElement(std::move(*path));
}

std::string HostLabel(const std::string& url) {
  std::string s = url;
  if (size_t p = s.find("https"); p != std::string::npos) {
    s.erase(p, 5);
  } else if (size_t q = s.find("http"); q != std::string::npos) {
    s.erase(q, 4);
  }
  if (size_t p = s.find("://"); p != std::string::npos) s.erase(p, 3);
  return s.substr(0, s.find('/'));
}

}  // namespace vorlets
