/*
 * Turns stored database values into the text and JSON that the subcommands give out. FieldText and
 * FieldJson both rely on SerialOf and DependenciesOf, so the two forms agree on the columns with a
 * special reading, and other columns follow their stored type. RowJson and Column apply this to a
 * whole row or to one named column, while Trouble and WriteJson write to the Request's streams.
 */
#include "query/request.h"

#include <variant>

#include "base/text.h"

namespace vorlets {
namespace {

std::string PlainText(const SqlValue& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  // Goes through Json so that text and JSON output show the same digits; std::to_string would turn
  // 0.1 into 0.100000.
  if (const auto* d = std::get_if<double>(&v)) return Json(*d).dump();
  if (const auto* text = std::get_if<std::string>(&v)) return *text;
  return "";
}

Json FieldJson(const Field& f, Source source) {
  if (f.Column == "dependencies") return Json(DependenciesOf(f.Value));
  if (f.Column == "serial") {
    // A serial that can't be read falls through and is given out as stored.
    if (std::optional<uint64_t> serial = SerialOf(f.Value, source)) {
      return Json(*serial);
    }
  }
  if (const auto* i = std::get_if<int64_t>(&f.Value)) return Json(*i);
  if (const auto* d = std::get_if<double>(&f.Value)) return Json(*d);
  if (const auto* text = std::get_if<std::string>(&f.Value)) return Json(*text);
  return Json(nullptr);
}

}  // namespace

int Trouble(const Request& r, std::string_view message) {
  r.Err << "vorlets-query: " << message << "\n";
  return kTrouble;
}

std::optional<uint64_t> SerialOf(const SqlValue& v, Source source) {
  if (const auto* i = std::get_if<int64_t>(&v)) {
    // The registry's sign bit is part of the serial: -1 there reads as 18446744073709551615. In
    // the index a negative number is no serial.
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
  // The default error handler throws on a string that isn't valid UTF-8, which a file name may
  // well be; replace writes U+FFFD for the bad bytes instead.
  r.Out << doc.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

SqlValue ColumnValue(const TableRow& row, std::string_view column) {
  for (const Field& f : row) {
    if (f.Column == column) return f.Value;
  }
  return SqlValue();
}

Result<std::vector<TableRow>> RegistryRows(const Paths& paths) {
  Result<std::optional<Database>> registry = OpenRegistryForQuery(paths);
  if (!registry) return std::unexpected(registry.error());
  if (!*registry) return std::vector<TableRow>();
  return InstalledRows(**registry);
}

}  // namespace vorlets
