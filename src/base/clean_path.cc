/*
 * Goes over the path once from left to right and builds the result in one string, cutting it back
 * at each "..": "a/b/../c" grows to "a/b", shrinks to "a" and ends as "a/c".
 */
#include "base/clean_path.h"

namespace vorlets {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] can't be backtracked over
  if (rooted) {
    out += '/';
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/' ||
        (path[r] == '.' && (r + 1 == n || path[r + 1] == '/'))) {
      ++r;  // a separator, or a "." element
    } else if (path[r] == '.' && path[r + 1] == '.' &&
               (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        // A ".." that is kept raises the floor, so in "../../a" the second one finds nothing to
        // remove and is appended as well.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

}  // namespace vorlets
