// The options and operands of an argument vector, read with getopt_long.
//
// Options and operands mix in any order and come back in the order written
// (getopt's in-order mode, so POSIXLY_CORRECT changes nothing); "--" ends
// the options. Unlike plain getopt_long, an option counts only when written
// out in full: an abbreviation ("--js" for --json), a cluster of short
// options ("-hx") or a value glued to an option that takes none
// ("--json=1") is an unknown option, reported as written. A lone "-" and
// an empty argument are operands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorlets {

struct LongOption {
  std::string_view Name;    // "json" for --json
  bool TakesValue = false;  // "--name VALUE" or "--name=VALUE"
  char Short = 0;           // 'h' for -h as well, or 0
};

struct OptionItem {
  enum class Kind {
    kOption,        // Option's index in the table; Text the value, if any
    kOperand,       // Text the operand
    kUnknown,       // Text the argument as written
    kMissingValue,  // Option's index: the last argument wanted a value
  };
  Kind What = Kind::kOperand;
  size_t Option = 0;
  std::string Text;
};

// Everything in `args` (the program or subcommand name not included), in
// order.
std::vector<OptionItem> ScanOptions(const std::vector<std::string>& args,
                                    const std::vector<LongOption>& options);

}  // namespace vorlets
