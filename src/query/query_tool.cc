#include "query/query_tool.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <string_view>
#include <variant>

#include "base/clean_path.h"
#include "base/file_tree.h"
#include "base/text.h"
#include "query/escaping_output.h"
#include "store/query.h"

namespace vorlets {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kUsage =
    "usage: vorlets-query [--json] search TEXT | info NAME_OR_REALNAME | "
    "files REALNAME | owns PATH | installed";

enum Status { kMatch = 0, kNoMatch = 1, kTrouble = 2 };

struct Request {
  const Paths& Where;
  const Result<std::string>& Cwd;
  bool AsJson = false;
  std::string Operand;
  std::ostream& Out;
  std::ostream& Err;
};

// Which database a row comes from: the two store serials differently (the
// registry keeps the serial's 64 bits as a signed integer, the index holds
// it as a decimal number).
enum class Source { kIndex, kRegistry };

int Trouble(const Request& r, std::string_view message) {
  r.Err << "vorlets-query: " << message << "\n";
  return kTrouble;
}

std::optional<uint64_t> SerialOf(const SqlValue& v, Source source) {
  if (const auto* i = std::get_if<int64_t>(&v)) {
    if (source == Source::kRegistry || *i >= 0) {
      return static_cast<uint64_t>(*i);
    }
    return std::nullopt;
  }
  if (const auto* text = std::get_if<std::string>(&v))
    return ParseUint64(*text);
  return std::nullopt;
}

std::vector<std::string> DependenciesOf(const SqlValue& v) {
  if (const auto* text = std::get_if<std::string>(&v)) {
    return SplitFields(*text);
  }
  return {};
}

std::string PlainText(const SqlValue& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return Json(*d).dump();
  if (const auto* text = std::get_if<std::string>(&v)) return *text;
  return "";
}

// A value in the text form of `info`: dependencies joined by single spaces,
// the serial as the program reads it, anything else as stored (NULL empty).
std::string FieldText(const Field& f, Source source) {
  if (f.Column == "dependencies") {
    std::string joined;
    for (const std::string& dep : DependenciesOf(f.Value)) {
      if (!joined.empty()) joined += ' ';
      joined += dep;
    }
    return joined;
  }
  if (f.Column == "serial") {
    if (std::optional<uint64_t> serial = SerialOf(f.Value, source)) {
      return std::to_string(*serial);
    }
  }
  return PlainText(f.Value);
}

Json FieldJson(const Field& f, Source source) {
  if (f.Column == "dependencies") return Json(DependenciesOf(f.Value));
  if (f.Column == "serial") {
    if (std::optional<uint64_t> serial = SerialOf(f.Value, source)) {
      return Json(*serial);
    }
  }
  if (const auto* i = std::get_if<int64_t>(&f.Value)) return Json(*i);
  if (const auto* d = std::get_if<double>(&f.Value)) return Json(*d);
  if (const auto* text = std::get_if<std::string>(&f.Value)) return Json(*text);
  return Json(nullptr);
}

Json RowJson(const TableRow& row, Source source) {
  Json object = Json::object();
  for (const Field& f : row) object[f.Column] = FieldJson(f, source);
  return object;
}

// The value of `column` in `row` in text form; empty when absent.
std::string Column(const TableRow& row, std::string_view column,
                   Source source) {
  for (const Field& f : row) {
    if (f.Column == column) return FieldText(f, source);
  }
  return "";
}

void WriteJson(const Request& r, const Json& doc) {
  r.Out << doc.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

// The realnames of the registry; none when it does not exist yet.
Result<std::set<std::string>> Installed(const Paths& paths) {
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
  return installed ? kMatch : kNoMatch;
}

int Owns(const Request& r) {
  std::string path = r.Operand;
  if (path.empty() || path[0] != '/') {
    if (!r.Cwd) return Trouble(r, r.Cwd.error().Message);
    path = *r.Cwd + "/" + path;
  }
  path = CleanPath(path);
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

struct Command {
  std::string_view Name;
  bool TakesOperand;
  int (*Run)(const Request&);
};

constexpr Command kCommands[] = {
    {"search", true, &Search},
    {"info", true, &Info},
    {"files", true, &Files},
    {"owns", true, &Owns},
    {"installed", false, &InstalledCommand},
};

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
         "\n"
         "Options, anywhere among the arguments:\n"
         "  --json                 one JSON document, an array, instead of "
         "text\n"
         "  --help                 this text\n"
         "  --                     what follows is not an option\n"
         "\n"
         "Exit status: 0 when something matched, 1 when nothing did, 2 for a\n"
         "usage error or trouble (a missing or corrupt index or registry).\n"
         "\n"
         "Files:\n"
         "  " +
         paths.IndexPath() +
         "      the package index\n"
         "  " +
         paths.InstalledPath() + "  the installed registry\n";
}

namespace {

// RunQuery with the streams the answers go to: `text_out` for text answers
// (escaping), `raw_out` for JSON and the help, `safe_err` for messages.
int Dispatch(const std::vector<std::string>& args, const Paths& paths,
             const Result<std::string>& cwd, std::ostream& raw_out,
             std::ostream& text_out, std::ostream& safe_err) {
  bool json = false;
  bool help = false;
  bool options_done = false;
  std::vector<std::string> operands;
  std::optional<std::string> bad_option;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_done || a.size() < 2 || a[0] != '-') {
      operands.push_back(a);
    } else if (a == "--") {
      options_done = true;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--help" || a == "-h") {
      help = true;
    } else if (!bad_option) {
      bad_option = a;
    }
  }
  if (help) {
    raw_out << HelpText(paths);
    return kMatch;
  }
  if (bad_option) return UsageError(safe_err, "unknown option " + *bad_option);
  if (operands.empty()) return UsageError(safe_err, "no command given");
  for (const Command& c : kCommands) {
    if (operands[0] != c.Name) continue;
    const size_t wanted = c.TakesOperand ? 2 : 1;
    if (operands.size() != wanted) {
      return UsageError(safe_err, std::string(c.Name) +
                                      (c.TakesOperand ? " takes one argument"
                                                      : " takes no argument"));
    }
    Request r{paths,
              cwd,
              json,
              c.TakesOperand ? operands[1] : "",
              json ? raw_out : text_out,
              safe_err};
    return c.Run(r);
  }
  return UsageError(safe_err, "unknown command " + operands[0]);
}

}  // namespace

int RunQuery(const std::vector<std::string>& args, const Paths& paths,
             const Result<std::string>& cwd, std::ostream& out,
             std::ostream& err) {
  // Every text answer and every message goes through one escaping stream,
  // whatever the command: what a hostile index or a file name holds can't
  // drive the terminal. A JSON document carries its own escapes and is
  // written as it is.
  EscapingStreamBuf text_buf(out.rdbuf());
  EscapingStreamBuf err_buf(err.rdbuf());
  std::ostream text_out(&text_buf);
  std::ostream safe_err(&err_buf);
  const int status = Dispatch(args, paths, cwd, out, text_out, safe_err);
  if (!text_buf.Finish() || !text_out) out.setstate(std::ios::badbit);
  if (!err_buf.Finish() || !safe_err) err.setstate(std::ios::badbit);
  return status;
}

}  // namespace vorlets
