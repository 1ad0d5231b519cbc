// What every subcommand of vorlets-query gets, and the helpers they share:
// the exit statuses, the one-line trouble report, the JSON writer and the
// reading of registry and index values.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "store/query.h"

namespace vorlets {

using Json = nlohmann::ordered_json;

enum Status { kMatch = 0, kNoMatch = 1, kTrouble = 2 };

struct Request {
  const Paths& Where;
  const Result<std::string>& Cwd;
  bool AsJson = false;
  std::string Operand;  // empty when the subcommand was given none
  std::ostream& Out;
  std::ostream& Err;
  bool Realnames = false;            // --realnames
  bool Recursive = false;            // --recursive
  std::optional<std::string> Since;  // --since DATE
  bool HasOperand = false;           // an operand was given (maybe empty)
  std::string Second = {};           // the second operand (plan's name)
};

// Which database a row comes from: the two store serials differently (the
// registry keeps the serial's 64 bits as a signed integer, the index holds
// it as a decimal number).
enum class Source { kIndex, kRegistry };

// "vorlets-query: MESSAGE" on the error stream; returns kTrouble.
int Trouble(const Request& r, std::string_view message);

// The serial as the program reads it; nothing when it can't be read.
std::optional<uint64_t> SerialOf(const SqlValue& v, Source source);

// A value in the text form of `info`: dependencies joined by single
// spaces, the serial as the program reads it, anything else as stored (NULL
// empty).
std::string FieldText(const Field& f, Source source);

// The value of `column` in `row` in text form (dependencies joined by
// single spaces, the serial as read, NULL empty); empty when absent.
std::string Column(const TableRow& row, std::string_view column, Source source);
// The value of `column` as stored; NULL when absent.
SqlValue ColumnValue(const TableRow& row, std::string_view column);

// The dependencies of a row: its text split at white space.
std::vector<std::string> DependenciesOf(const SqlValue& v);

// The row as a JSON object: every column, dependencies as an array, the
// serial as a number.
Json RowJson(const TableRow& row, Source source);

// The document, indented by two, and a newline.
void WriteJson(const Request& r, const Json& doc);

// The rows of the registry; none when it does not exist yet.
Result<std::vector<TableRow>> RegistryRows(const Paths& paths);

}  // namespace vorlets
