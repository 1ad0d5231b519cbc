// Expected bytes of progress-bar drawings, for the bar tests.
#pragma once

#include <string>

namespace vorlets::testing {

// The 40-cell bar with `filled` full blocks, between its two "|".
inline std::string Bar(int filled) {
  std::string out = "|";
  for (int i = 0; i < filled; ++i) out += "\u2588";
  out.append(static_cast<size_t>(40 - filled), ' ');
  return out + "|";
}

// The clearing of a line `width` cells wide.
inline std::string Clear(int width) {
  std::string out = "\r";
  out.append(static_cast<size_t>(width), ' ');
  return out + "\r";
}

}  // namespace vorlets::testing
