/*
 * Sorts a subcommand's arguments into option values, operands and a help flag in one pass, guided
 * by the caller's option table.
 */
#include "args.h"

namespace vorlets::repo {

std::optional<ParsedArgs> ParseArgs(const std::vector<std::string>& args,
                                    const std::vector<OptionDef>& defs,
                                    std::string* error) {
  ParsedArgs out;
  out.Values.resize(defs.size());
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty argument are operands too.
    if (options_done || a.size() < 2 || a[0] != '-') {
      out.Operands.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      out.Help = true;
      continue;
    }
    std::string name = a;
    std::optional<std::string> value;
    // Only long options split, at the first "=": "--name=a=b" gives "--name" and "a=b", while
    // "-o=x" is looked up whole.
    if (size_t eq = a.find('='); a.starts_with("--") && eq != a.npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
    }
    size_t k = 0;
    while (k < defs.size() && name != defs[k].Long &&
           (defs[k].Short.empty() || name != defs[k].Short)) {
      ++k;
    }
    if (k == defs.size()) {
      *error = "unknown option " + name;
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 == args.size()) {
        *error = std::string(defs[k].Long) + " needs a value";
        return std::nullopt;
      }
      // The next argument is taken whatever it looks like: in "--name --help", "--help" is the
      // name.
      value = args[++i];
    }
    // An empty value counts as given, so "--name= --name=x" is refused.
    if (!defs[k].Repeats && !out.Values[k].empty()) {
      *error = std::string(defs[k].Long) + " given twice";
      return std::nullopt;
    }
    out.Values[k].push_back(*value);
  }
  return out;
}

}  // namespace vorlets::repo
