/*
 * Turns a subcommand's arguments into option values and operands: a scan table is built from
 * `defs`, ScanOptions splits the arguments by it, and the loop sorts the items, giving up at the
 * first error.
 */
#include "args.h"

#include "base/option_scan.h"

namespace vorlets::repo {

std::optional<ParsedArgs> ParseArgs(const std::vector<std::string>& args,
                                    const std::vector<OptionDef>& defs,
                                    std::string* error) {
  // The table for getopt_long: the subcommand's options, then --help / -h.
  std::vector<LongOption> options;
  for (const OptionDef& d : defs) {
    options.push_back(
        {d.Long.substr(2), true, d.Short.size() == 2 ? d.Short[1] : char{0}});
  }
  // Help sits just past the last of `defs`, so every other option's index fits both `defs` and
  // `out.Values`.
  const size_t help = options.size();
  options.push_back({"help", false, 'h'});

  ParsedArgs out;
  out.Values.resize(defs.size());
  for (OptionItem& item : ScanOptions(args, options)) {
    switch (item.What) {
      case OptionItem::Kind::kOperand:
        out.Operands.push_back(std::move(item.Text));
        break;
      case OptionItem::Kind::kUnknown: {
        // Named without its value: "--x=1" is the unknown option --x.
        std::string name = item.Text;
        if (name.starts_with("--")) name = name.substr(0, name.find('='));
        *error = "unknown option " + name;
        return std::nullopt;
      }
      case OptionItem::Kind::kMissingValue:
        *error = std::string(defs[item.Option].Long) + " needs a value";
        return std::nullopt;
      case OptionItem::Kind::kOption:
        if (item.Option == help) {
          // The loop goes on, so a bad argument after --help still fails the call.
          out.Help = true;
          break;
        }
        // Looks at whether a value was stored, not at its text: an earlier empty value counts as
        // given.
        if (!defs[item.Option].Repeats && !out.Values[item.Option].empty()) {
          *error = std::string(defs[item.Option].Long) + " given twice";
          return std::nullopt;
        }
        out.Values[item.Option].push_back(std::move(item.Text));
        break;
    }
  }
  return out;
}

}  // namespace vorlets::repo
