// What an in-process call writes on standard output and standard error.
#pragma once

#include <functional>
#include <string>

namespace vorlets::testing {

struct Captured {
  std::string Out;
  std::string Err;
};

// Runs `fn` with descriptors 1 and 2 sent to temporary files (the programs
// it starts write there too), then puts them back and returns what was
// written. Standard input is left alone.
Captured CaptureOutput(const std::function<void()>& fn);

}  // namespace vorlets::testing
