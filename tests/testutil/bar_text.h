// Expected bytes of progress-bar drawings, for the bar tests.
#pragma once

#include <string>

namespace vorlets::testing {

// The bar of `cells` cells (40 unless the terminal is narrow) with `filled`
// full blocks, between its two "|".
inline std::string Bar(int filled, int cells = 40) {
  std::string out = "|";
  for (int i = 0; i < filled; ++i) out += "\u2588";
  out.append(static_cast<size_t>(cells - filled), ' ');
  return out + "|";
}

// The clearing of a line `width` cells wide.
inline std::string Clear(int width) {
  std::string out = "\r";
  out.append(static_cast<size_t>(width), ' ');
  return out + "\r";
}

}  // namespace vorlets::testing
