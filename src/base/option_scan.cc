#include "base/option_scan.h"

#include <getopt.h>

#include <algorithm>
#include <optional>

namespace vorlets {
namespace {

bool looksLikeOption(std::string_view arg) {
  return arg.size() >= 2 && arg[0] == '-';
}

// The option that `arg` names written out in full, and whether its value
// is glued to it ("--name=VALUE").
struct Named {
  size_t Option;
  bool Glued;
};
std::optional<Named> exactOption(std::string_view arg,
                                 const std::vector<LongOption>& options) {
  for (size_t k = 0; k < options.size(); ++k) {
    const LongOption& o = options[k];
    if (o.Short != 0 && arg.size() == 2 && arg[0] == '-' && arg[1] == o.Short) {
      return Named{k, false};
    }
    if (!arg.starts_with("--")) continue;
    const std::string_view rest = arg.substr(2);
    if (rest == o.Name) return Named{k, false};
    if (o.TakesValue && rest.size() > o.Name.size() &&
        rest.starts_with(o.Name) && rest[o.Name.size()] == '=') {
      return Named{k, true};
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<OptionItem> ScanOptions(const std::vector<std::string>& args,
                                    const std::vector<LongOption>& options) {
  // Each item with the position of the argument it comes from, so that the
  // unknown options, set aside before getopt_long runs, fall into place.
  std::vector<std::pair<size_t, OptionItem>> items;

  // What getopt_long sees: every argument but the options not written out
  // in full (a value after an option that takes one stays, whatever it
  // looks like); `from` maps its positions back.
  std::vector<std::string> kept{"-"};
  std::vector<size_t> from{0};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      for (; i < args.size(); ++i) {
        kept.push_back(args[i]);
        from.push_back(i);
      }
      break;
    }
    std::optional<Named> named;
    if (looksLikeOption(arg)) {
      named = exactOption(arg, options);
      if (!named) {
        items.push_back({i, {OptionItem::Kind::kUnknown, 0, arg}});
        continue;
      }
    }
    kept.push_back(arg);
    from.push_back(i);
    if (named && options[named->Option].TakesValue && !named->Glued &&
        i + 1 < args.size()) {
      ++i;
      kept.push_back(args[i]);
      from.push_back(i);
    }
  }

  std::vector<char*> argv;
  for (std::string& s : kept) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(kept.size());
  // '-': operands come back in order; ':': a missing value is reported,
  // not printed.
  std::string shorts = "-:";
  std::vector<std::string> names;
  names.reserve(options.size());
  for (const LongOption& o : options) {
    names.emplace_back(o.Name);
    if (o.Short != 0) {
      shorts += o.Short;
      if (o.TakesValue) shorts += ':';
    }
  }
  constexpr int kFirstLong = 256;
  std::vector<option> longs;
  for (size_t k = 0; k < options.size(); ++k) {
    longs.push_back({names[k].c_str(),
                     options[k].TakesValue ? required_argument : no_argument,
                     nullptr, kFirstLong + static_cast<int>(k)});
  }
  longs.push_back({nullptr, 0, nullptr, 0});
  const auto index_of = [&options](int c) {
    if (c >= kFirstLong) return static_cast<size_t>(c - kFirstLong);
    size_t k = 0;
    while (k < options.size() && options[k].Short != c) ++k;
    return k;
  };

  opterr = 0;
  optind = 0;  // a fresh scan
  while (true) {
    // Each call starts on a whole argument (no clusters reach it): the one
    // the item comes from.
    const auto start = static_cast<size_t>(std::max(optind, 1));
    const int c =
        getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr);
    if (c == -1) break;
    const size_t at = from[start];
    if (c == 1) {
      items.push_back({at, {OptionItem::Kind::kOperand, 0, optarg}});
    } else if (c == '?') {  // not expected: only whole options get here
      items.push_back({at, {OptionItem::Kind::kUnknown, 0, args[at]}});
    } else if (c == ':') {
      items.push_back(
          {at, {OptionItem::Kind::kMissingValue, index_of(optopt), ""}});
    } else {
      const size_t k = index_of(c);
      items.push_back({at,
                       {OptionItem::Kind::kOption, k,
                        options[k].TakesValue ? optarg : ""}});
    }
  }
  // After "--": the rest are operands.
  for (int i = optind; i < argc; ++i) {
    items.push_back({from[static_cast<size_t>(i)],
                     {OptionItem::Kind::kOperand, 0, argv[i]}});
  }
  // One item per position: an option and its separate value are one.
  std::sort(items.begin(), items.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<OptionItem> out;
  out.reserve(items.size());
  for (auto& [at, item] : items) out.push_back(std::move(item));
  return out;
}

}  // namespace vorlets
