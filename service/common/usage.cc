/*
 * Prints the usage line when the first argument asks for it; a later --help has no effect.
 */
#include "common/usage.h"

#include <string>

#include "base/print.h"

namespace vorlets {

bool AnswersHelp(int argc, char** argv, std::string_view usage) {
  if (argc < 2) return false;
  const std::string_view word = argv[1];
  if (word != "--help" && word != "-h") return false;
  Print(std::string(usage) + "\n");
  return true;
}

}  // namespace vorlets
