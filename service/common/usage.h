// What each executable of the sharing service says when asked how it is
// used, instead of starting.
#pragma once

#include <string_view>

namespace vorlets {

// True when the first argument is `--help` or `-h`: `usage` has then been
// printed as one line on standard output, and the process is to end with
// status 0 without starting. Any other argument is ignored, as before.
bool AnswersHelp(int argc, char** argv, std::string_view usage);

}  // namespace vorlets
