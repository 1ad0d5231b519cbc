#include "cli/install_command.h"

#include <string>
#include <vector>

#include "base/dir_lock.h"
#include "base/log.h"
#include "base/print.h"
#include "cli/choose.h"
#include "pkg/index_ready.h"
#include "pkg/resolve.h"
#include "store/package_index.h"

namespace vorlets {
namespace {

// One build found by name.
struct Quer1 {
  std::string Realname;
  std::string Version;
  std::string Description;
};

}  // namespace

void RunInstall(const Paths& paths, const std::string& name) {
  const DirLock lock = LockStateDir(paths);
  if (!IndexReady(paths)) {
    PrintLine(kNoIndexMessage);
    return;
  }
  // The realname the user asked for; every other one installed on the way
  // is a dependency.
  auto install = [&](const std::string& realname) {
    QueryInstall(InstallRun{paths, std::nullopt, realname}, realname);
  };
  // Open until the command ends; no statement holds a lock while
  // QueryInstall runs.
  Database index = OpenPackageIndex(paths);
  Result<bool> is_realname = IndexHasRealname(index, name);
  if (is_realname && *is_realname) {
    install(name);
    return;
  }

  std::vector<Quer1> candidates;
  {
    Rows rows(index, kNameQuerySql, {std::string_view(name)});
    auto more = rows.Next();
    if (!more) {
      if (more.error().Code == SQLITE_NOTADB) {
        PrintLine("index.db corrupted");
        return;
      }
      Abort(more.error().Message);
    }
    for (; more && *more; more = rows.Next()) {
      Result<std::string> realname = rows.Text(0);
      if (!realname) Fatal(realname.error().Message);
      Result<std::string> version = rows.Text(1);
      if (!version) Fatal(version.error().Message);
      Result<std::string> description = rows.Text(2);
      if (!description) Fatal(description.error().Message);
      candidates.push_back({*realname, *version, *description});
    }
  }

  const size_t n = candidates.size();
  if (n == 0) {
    Print("can't find any results for " + name + "\n");
    return;
  }
  if (n == 1) {
    Print("Founded 1 package for " + name + " \n");
    Print("Downloading " + candidates[0].Realname + " \n");
    install(candidates[0].Realname);
    return;
  }
  std::string found = "Found ";
  found += std::to_string(n);
  found += " versions of " + name + "\n Select 1\n";
  Print(found);
  for (size_t i = 0; i < n; ++i) {
    const Quer1& c = candidates[i];
    std::string entry = "[";
    entry += std::to_string(i);
    entry +=
        "] " + c.Realname + " : " + c.Version + "\n " + c.Description + "\n";
    Print(entry);
  }
  std::optional<int64_t> choice = ScanIntegerFromStdin();
  if (!choice || *choice < 0 || static_cast<uint64_t>(*choice) >= n) {
    PrintLine("invalid option");
    return;
  }
  install(candidates[static_cast<size_t>(*choice)].Realname);
}

}  // namespace vorlets
