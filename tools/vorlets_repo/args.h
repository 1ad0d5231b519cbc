// The argument vector of one subcommand: options, then operands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlets::repo {

struct OptionDef {
  std::string_view Long;   // "--mirror"
  std::string_view Short;  // "-o", or empty
  bool Repeats = false;
};

struct ParsedArgs {
  // Option values by the option's position; repeated options keep every value.
  std::vector<std::vector<std::string>> Values;
  std::vector<std::string> Operands;
  bool Help = false;
};

// Read with getopt_long (base/option_scan.h). Every option takes a value
// ("--name NAME", "--name=NAME", "-o FILE");
// "--help" and "-h" ask for help; "--" ends the options. Failure: the usage
// error's text ("unknown option --x", "--key needs a value", "--name given
// twice").
std::optional<ParsedArgs> ParseArgs(const std::vector<std::string>& args,
                                    const std::vector<OptionDef>& defs,
                                    std::string* error);

}  // namespace vorlets::repo
