#include <optional>
#include <string>

#include "query/commands.h"

namespace vorlets {

namespace {

// Writes one upgradable build (or adds it to `doc` for --json); false when
// the index's build is not newer than the installed one.
bool emit(const Request& r, const TableRow& row, const TableRow& newest,
          Json& doc) {
  const std::optional<uint64_t> have =
      SerialOf(ColumnValue(row, "serial"), Source::kRegistry);
  const std::optional<uint64_t> top =
      SerialOf(ColumnValue(newest, "serial"), Source::kIndex);
  if (!top || (have && *top <= *have)) return false;
  const std::string realname = Column(row, "realname", Source::kRegistry);
  const std::string version = Column(row, "version", Source::kRegistry);
  const std::string new_realname = Column(newest, "realname", Source::kIndex);
  const std::string new_version = Column(newest, "version", Source::kIndex);
  if (r.AsJson && r.Realnames) {
    doc.push_back(realname);
  } else if (r.AsJson) {
    Json object = Json::object();
    object["realname"] = realname;
    object["version"] = version;
    object["serial"] = have ? Json(*have) : Json(nullptr);
    object["new_realname"] = new_realname;
    object["new_version"] = new_version;
    object["new_serial"] = *top;
    doc.push_back(std::move(object));
  } else if (r.Realnames) {
    r.Out << realname << "\n";
  } else {
    r.Out << realname << "\t" << version << "\t" << new_realname << "\t"
          << new_version << "\n";
  }
  return true;
}

}  // namespace

int Upgradable(const Request& r) {
  Result<Database> index = OpenIndexForQuery(r.Where);
  if (!index) return Trouble(r, index.error().Message);

  Json doc = Json::array();
  size_t found = 0;
  // One statement over both databases. When it can't be run (a column
  // missing, say), a query per row, which says what is wrong.
  if (Result<std::vector<NewestBuild>> builds =
          NewestOfInstalledFamilies(r.Where)) {
    for (const NewestBuild& build : *builds) {
      if (emit(r, build.Installed, build.Newest, doc)) ++found;
    }
  } else {
    Result<std::vector<TableRow>> installed = RegistryRows(r.Where);
    if (!installed) return Trouble(r, installed.error().Message);
    for (const TableRow& row : *installed) {
      const SqlValue family = ColumnValue(row, "family");
      const auto* family_text = std::get_if<std::string>(&family);
      if (family_text == nullptr) continue;
      Result<std::optional<TableRow>> newest =
          NewestOfFamily(*index, *family_text);
      if (!newest) return Trouble(r, newest.error().Message);
      if (*newest && emit(r, row, **newest, doc)) ++found;
    }
  }
  if (r.AsJson) WriteJson(r, doc);
  return found == 0 ? kNoMatch : kMatch;
}

}  // namespace vorlets
