/*
 * Scans the arguments, picks one entry of a command table and runs its handler with a Request that
 * carries the paths, operands, options and output streams. RunQuery wraps the caller's two streams
 * in escaping buffers, Dispatch checks the arguments, and the handler writes its answer and
 * returns the exit status. Search and info share one index printer, installed and owns one
 * registry printer. Text passes through the escaping buffer, while JSON and the help go straight
 * to the caller's stream. The buffers are finished after the handler returns, as they may still
 * hold bytes until then.
 */
#include "query/query_tool.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string_view>
#include <variant>

#include "base/clean_path.h"
#include "base/file_tree.h"
#include "base/option_scan.h"
#include "base/text.h"
#include "query/commands.h"
#include "query/escaping_output.h"
#include "query/request.h"
#include "store/query.h"

namespace vorlets {
namespace {

// Printed after the reason of every usage error and at the top of the help. It is plain text, not
// built from kCommands, so a change to a command has to be made in both.
constexpr std::string_view kUsage =
    "usage: vorlets-query [--json] search TEXT | info NAME_OR_REALNAME | "
    "files REALNAME | owns PATH | installed | upgradable [--realnames] | "
    "rdepends [--recursive] REALNAME | orphans | verify [REALNAME] | "
    "history [--since DATE] | cache | plan install NAME_OR_REALNAME | "
    "plan upgrade REALNAME";

// The realnames of the registry; none when it does not exist yet.
Result<std::set<std::string>> Installed(const Paths& paths) {
  // Two layers: the Result fails when the registry can't be read, while an empty optional inside a
  // good Result means there is no registry yet. Only the first is an error.
  Result<std::optional<Database>> registry = OpenRegistryForQuery(paths);
  if (!registry) return std::unexpected(registry.error());
  if (!*registry) return std::set<std::string>();
  return InstalledRealnames(**registry);
}

// search and info: index rows with whether each is installed.
int AnswerFromIndex(const Request& r, bool detailed) {
  Result<Database> index = OpenIndexForQuery(r.Where);
  if (!index) return Trouble(r, index.error().Message);
  Result<std::vector<TableRow>> rows = detailed
                                           ? IndexRowsNamed(*index, r.Operand)
                                           : SearchIndex(*index, r.Operand);
  if (!rows) return Trouble(r, rows.error().Message);
  // The installed realnames are fetched once as a set, so each row below costs a set look-up and
  // not a registry query. A registry that doesn't exist yet makes every row "no"; one that can't
  // be read fails the whole answer before any output.
  Result<std::set<std::string>> installed = Installed(r.Where);
  if (!installed) return Trouble(r, installed.error().Message);

  auto is_installed = [&](const TableRow& row) {
    return installed->contains(Column(row, "realname", Source::kIndex));
  };
  if (r.AsJson) {
    Json doc = Json::array();
    for (const TableRow& row : *rows) {
      Json object = RowJson(row, Source::kIndex);
      object["installed"] = is_installed(row);
      doc.push_back(std::move(object));
    }
    WriteJson(r, doc);
  } else if (detailed) {
    bool first = true;
    for (const TableRow& row : *rows) {
      if (!first) r.Out << "\n";
      first = false;
      for (const Field& f : row) {
        const std::string value = FieldText(f, Source::kIndex);
        // No blank after the colon when the value is empty, so the line doesn't end in a space.
        r.Out << f.Column << ":" << (value.empty() ? "" : " ") << value << "\n";
      }
      r.Out << "installed: " << (is_installed(row) ? "yes" : "no") << "\n";
    }
  } else {
    for (const TableRow& row : *rows) {
      r.Out << Column(row, "realname", Source::kIndex) << "\t"
            << Column(row, "version", Source::kIndex) << "\t"
            << Column(row, "description", Source::kIndex) << "\n";
    }
  }
  return rows->empty() ? kNoMatch : kMatch;
}

int Search(const Request& r) { return AnswerFromIndex(r, false); }
int Info(const Request& r) { return AnswerFromIndex(r, true); }

// Registry rows: all of them, or that of one realname.
int AnswerFromRegistry(const Request& r,
                       std::optional<std::string_view> realname) {
  Result<std::optional<Database>> registry = OpenRegistryForQuery(r.Where);
  if (!registry) return Trouble(r, registry.error().Message);
  std::vector<TableRow> rows;
  // With no registry neither branch runs, `rows` stays empty and the answer is a normal no-match.
  if (*registry && realname) {
    Result<std::optional<TableRow>> row = InstalledRow(**registry, *realname);
    if (!row) return Trouble(r, row.error().Message);
    if (*row) rows.push_back(std::move(**row));
  } else if (*registry) {
    Result<std::vector<TableRow>> all = InstalledRows(**registry);
    if (!all) return Trouble(r, all.error().Message);
    rows = std::move(*all);
  }
  if (r.AsJson) {
    Json doc = Json::array();
    for (const TableRow& row : rows) {
      doc.push_back(RowJson(row, Source::kRegistry));
    }
    WriteJson(r, doc);
  } else {
    for (const TableRow& row : rows) {
      r.Out << Column(row, "realname", Source::kRegistry);
      // The version column belongs to the full listing; a query for one realname, as `owns` makes,
      // prints just the realname.
      if (!realname) r.Out << "\t" << Column(row, "version", Source::kRegistry);
      r.Out << "\n";
    }
  }
  return rows.empty() ? kNoMatch : kMatch;
}

int InstalledCommand(const Request& r) {
  return AnswerFromRegistry(r, std::nullopt);
}

// A realname names one directory directly under the package root.
bool IsOneComponent(std::string_view realname) {
  return !realname.empty() && realname != "." && realname != ".." &&
         realname.find('/') == std::string_view::npos;
}

// The registry decides whether the package is installed, and only then is its directory listed. An
// operand such as ".." or "a/b" skips the look-up and is a no-match, so it never becomes part of
// an install path.
int Files(const Request& r) {
  bool installed = false;
  if (IsOneComponent(r.Operand)) {
    Result<std::optional<Database>> registry = OpenRegistryForQuery(r.Where);
    if (!registry) return Trouble(r, registry.error().Message);
    if (*registry) {
      Result<std::optional<TableRow>> row = InstalledRow(**registry, r.Operand);
      if (!row) return Trouble(r, row.error().Message);
      installed = row->has_value();
    }
  }
  std::vector<std::string> paths;
  if (installed) {
    Result<std::vector<std::string>> tree =
        ListTree(r.Where.InstallDir(r.Operand));
    if (!tree) return Trouble(r, tree.error().Message);
    paths = std::move(*tree);
  }
  if (r.AsJson) {
    WriteJson(r, Json(paths));
  } else {
    for (const std::string& p : paths) r.Out << p << "\n";
  }
  // Goes by the registry and not by the listing: an installed package whose directory lists
  // nothing is still a match.
  return installed ? kMatch : kNoMatch;
}

// Works on the text of the path alone: the first component below the package root is taken as the
// realname, then looked up in the registry. With the root /p, /p/foo-1/bin/x gives foo-1.
int Owns(const Request& r) {
  std::string path = r.Operand;
  if (path.empty() || path[0] != '/') {
    // A working directory that couldn't be found out matters only here, for a relative path; an
    // absolute one is answered without it.
    if (!r.Cwd) return Trouble(r, r.Cwd.error().Message);
    path = *r.Cwd + "/" + path;
  }
  path = CleanPath(path);
  // The added slash makes the prefix end at a component: with the root /p, neither /pkg/x nor /p
  // itself counts as being under it.
  const std::string root = CleanPath(r.Where.PackageRoot) + "/";
  std::string realname;
  if (path.starts_with(root)) {
    realname = path.substr(root.size());
    realname = realname.substr(0, realname.find('/'));
  }
  if (realname.empty()) {
    if (r.AsJson) WriteJson(r, Json::array());
    return kNoMatch;
  }
  return AnswerFromRegistry(r, realname);
}

// The options that only some subcommands take.
enum Option : unsigned {
  kNoOption = 0,
  kRealnamesOption = 1,
  kRecursiveOption = 2,
  kSinceOption = 4,
};

// The operand limits don't count the command's own name.
struct Command {
  std::string_view Name;
  size_t MinOperands;
  size_t MaxOperands;
  unsigned Options;  // the Option bits it takes
  int (*Run)(const Request&);
};

// Dispatch takes the first entry whose name equals the first operand. ArgumentCount words its
// message from the limits, so an entry with a new pair of limits needs a look there too.
constexpr Command kCommands[] = {
    {"search", 1, 1, kNoOption, &Search},
    {"info", 1, 1, kNoOption, &Info},
    {"files", 1, 1, kNoOption, &Files},
    {"owns", 1, 1, kNoOption, &Owns},
    {"installed", 0, 0, kNoOption, &InstalledCommand},
    {"upgradable", 0, 0, kRealnamesOption, &Upgradable},
    {"rdepends", 1, 1, kRecursiveOption, &Rdepends},
    {"orphans", 0, 0, kNoOption, &Orphans},
    {"verify", 0, 1, kNoOption, &Verify},
    {"history", 0, 0, kSinceOption, &History},
    {"cache", 0, 0, kNoOption, &Cache},
    {"plan", 2, 2, kNoOption, &Plan},
};

// The order of the tests matters: a command with the limits 0 and 0 also has a minimum of 0, so
// the maximum is tested first.
std::string ArgumentCount(const Command& c) {
  std::string name(c.Name);
  if (c.MaxOperands == 0) return name + " takes no argument";
  if (c.MinOperands == 0) return name + " takes at most one argument";
  if (c.MinOperands == 2) return name + " takes two arguments";
  return name + " takes one argument";
}

int UsageError(std::ostream& err, const std::string& reason) {
  err << "vorlets-query: " << reason << "\n" << kUsage << "\n";
  return kTrouble;
}

}  // namespace

std::string HelpText(const Paths& paths) {
  return std::string(kUsage) +
         "\n"
         "\n"
         "Answers questions about the packages of vorlets: the package index\n"
         "and the installed packages. It never changes anything and needs no\n"
         "root rights.\n"
         "\n"
         "Commands:\n"
         "  search TEXT            index rows whose name, realname or\n"
         "                         description contain TEXT, ignoring case:\n"
         "                         realname, version and description\n"
         "  info NAME_OR_REALNAME  every column of the index rows of that\n"
         "                         name or realname, and whether installed\n"
         "  files REALNAME         every file and directory in the install\n"
         "                         directory of an installed package, sorted\n"
         "  owns PATH              the installed package whose install\n"
         "                         directory holds PATH (which need not "
         "exist)\n"
         "  installed              every installed package and its version\n"
         "  upgradable             installed packages whose family has a "
         "build\n"
         "                         with a higher serial in the index: "
         "realname,\n"
         "                         version, newest realname and its version\n"
         "  rdepends REALNAME      installed packages that depend on REALNAME\n"
         "  orphans                packages installed only as a dependency "
         "that\n"
         "                         no installed package depends on\n"
         "  verify [REALNAME]      files of installed packages that differ "
         "from\n"
         "                         their cached archive, one a line\n"
         "  history                what vorlets installed, upgraded and "
         "removed\n"
         "  cache                  the files of the package cache, their "
         "size and\n"
         "                         whether installed, indexed or unknown\n"
         "  plan install NAME_OR_REALNAME, plan upgrade REALNAME\n"
         "                         what the install or upgrade would do, turn\n"
         "                         by turn: each archive, whether it is\n"
         "                         installed, upgraded or skipped, where it\n"
         "                         would come from; then the totals and the\n"
         "                         free space\n"
         "\n"
         "Options, anywhere among the arguments:\n"
         "  --json                 one JSON document, an array, instead of "
         "text\n"
         "  --realnames            upgradable: the installed realnames alone\n"
         "  --recursive            rdepends: the whole chain of dependents\n"
         "  --since DATE           history: from DATE on (YYYY-MM-DD or an "
         "ISO\n"
         "                         8601 time, UTC unless it says otherwise)\n"
         "  --help                 this text\n"
         "  --                     what follows is not an option\n"
         "\n"
         "Exit status: 0 when something matched, 1 when nothing did, 2 for a\n"
         "usage error or trouble (a missing or corrupt index or registry).\n"
         "verify: 0 when every file matches, 1 when one differs or there is "
         "no\n"
         "cached archive to compare with, 2 for trouble.\n"
         "\n"
         "Files:\n"
         "  " +
         paths.IndexPath() +
         "      the package index\n"
         "  " +
         paths.InstalledPath() + "  the installed registry\n" + "  " +
         paths.CacheDir + "            the package cache\n" + "  " +
         paths.HistoryPath + "          the history\n";
}

namespace {

// RunQuery with the streams the answers go to: `text_out` for text answers
// (escaping), `raw_out` for JSON documents and the help, `err` (escaping)
// for messages.
int Dispatch(const std::vector<std::string>& args, const Paths& paths,
             const Result<std::string>& cwd, std::ostream& raw_out,
             std::ostream& text_out, std::ostream& err) {
  // These values are indexes into kOptions below and must stay in its order. They hide the outer
  // Option type inside this function, but its bit names remain usable, as the cases below show.
  enum Option : size_t { kJson, kHelp, kRealnames, kRecursive, kSince };
  static const std::vector<LongOption> kOptions = {
      {"json"},      {"help", false, 'h'}, {"realnames"},
      {"recursive"}, {"since", true},
  };
  bool json = false;
  bool help = false;
  unsigned given = kNoOption;
  std::optional<std::string> since;
  std::vector<std::string> operands;
  // The first bad option is the one reported (after the whole line is read:
  // --help anywhere wins).
  std::optional<std::string> bad_option;
  // Drops the program name; the test keeps the iterator in range when `args` is empty.
  const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1),
                                      args.end());
  for (OptionItem& item : ScanOptions(rest, kOptions)) {
    switch (item.What) {
      case OptionItem::Kind::kOperand:
        operands.push_back(std::move(item.Text));
        break;
      case OptionItem::Kind::kUnknown:
        if (!bad_option) bad_option = "unknown option " + item.Text;
        break;
      case OptionItem::Kind::kMissingValue:
        // Can name --since outright, as it is the only option in kOptions declared with a value.
        // Another one would need its name taken from the item.
        if (!bad_option) bad_option = "--since needs a DATE";
        break;
      case OptionItem::Kind::kOption:
        switch (item.Option) {
          case kJson:
            json = true;
            break;
          case kHelp:
            help = true;
            break;
          case kRealnames:
            given |= kRealnamesOption;
            break;
          case kRecursive:
            given |= kRecursiveOption;
            break;
          case kSince:
            given |= kSinceOption;
            // When --since is given more than once, the last value stands.
            since = std::move(item.Text);
            break;
          default:
            break;
        }
        break;
    }
  }
  // Comes before the checks for bad options and a missing command, so the help is printed, with
  // status kMatch, whatever else is on the line.
  if (help) {
    raw_out << HelpText(paths);
    return kMatch;
  }
  if (bad_option) return UsageError(err, *bad_option);
  if (operands.empty()) return UsageError(err, "no command given");
  for (const Command& c : kCommands) {
    if (operands[0] != c.Name) continue;
    // The subtraction can't wrap, because empty operands were turned away above.
    if (operands.size() - 1 < c.MinOperands ||
        operands.size() - 1 > c.MaxOperands) {
      return UsageError(err, ArgumentCount(c));
    }
    // What remains are the given bits this command doesn't take. For `rdepends --realnames`, given
    // is 1 and Options is 2, so 1 & ~2 leaves 1 and the command is refused. With several left
    // over, the message names only the first in the order tested below.
    if (unsigned extra = given & ~c.Options; extra != 0) {
      const char* option = extra & kRealnamesOption   ? "--realnames"
                           : extra & kRecursiveOption ? "--recursive"
                                                      : "--since";
      return UsageError(err, std::string(option) + " does not apply to " +
                                 std::string(c.Name));
    }
    // Filled by position, so the values must follow the order of Request's fields. The answer
    // stream is chosen here once: handlers write to r.Out without knowing whether it escapes,
    // while messages go to the escaping stream in JSON mode too.
    Request r{paths,
              cwd,
              json,
              operands.size() > 1 ? operands[1] : "",
              json ? raw_out : text_out,
              err,
              (given & kRealnamesOption) != 0,
              (given & kRecursiveOption) != 0,
              since,
              operands.size() > 1,
              operands.size() > 2 ? operands[2] : ""};
    return c.Run(r);
  }
  return UsageError(err, "unknown command " + operands[0]);
}

}  // namespace

// Returns the handler's status even when writing failed; a failed write shows only as badbit on
// `out` or `err`, which the caller has to check.
int RunQuery(const std::vector<std::string>& args, const Paths& paths,
             const Result<std::string>& cwd, std::ostream& out,
             std::ostream& err) {
  // Every text answer and every message goes through one escaping stream,
  // whatever the command: what a hostile index, registry or file name holds
  // can't drive the terminal. A JSON document carries its own escapes and is
  // written as it is.
  EscapingStreamBuf text_buf(out.rdbuf());
  EscapingStreamBuf err_buf(err.rdbuf());
  std::ostream text_out(&text_buf);
  std::ostream safe_err(&err_buf);
  const int status = Dispatch(args, paths, cwd, out, text_out, safe_err);
  // Finish comes first so that held-back bytes are written out before the result is judged. The
  // failure has to be copied by hand, since the wrapper writes to the stream's buffer directly and
  // `out` itself wouldn't notice.
  if (!text_buf.Finish() || !text_out) out.setstate(std::ios::badbit);
  if (!err_buf.Finish() || !safe_err) err.setstate(std::ios::badbit);
  return status;
}

}  // namespace vorlets
