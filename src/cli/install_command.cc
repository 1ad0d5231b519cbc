#include "cli/install_command.h"

#include <string>
#include <vector>

#include "base/dir_lock.h"
#include "base/print.h"
#include "cli/choose.h"
#include "pkg/index_ready.h"
#include "pkg/resolve.h"
#include "store/package_index.h"

namespace vorlets {

CommandResult RunInstall(const Paths& paths, const std::string& name) {
  Result<DirLock> lock = LockStateDir(paths);
  if (!lock) return std::unexpected(lock.error());
  if (!IndexReady(paths)) {
    PrintLine(kNoIndexMessage);
    return CommandEnd::kFailed;
  }
  // The realname the user asked for; every other one installed on the way
  // is a dependency.
  auto install = [&](const std::string& realname) -> CommandResult {
    Result<InstallOutcome> done =
        QueryInstall(InstallRun{paths, std::nullopt, realname}, realname);
    if (!done) return std::unexpected(done.error());
    return done->AllInstalled ? CommandEnd::kDone : CommandEnd::kFailed;
  };
  // Open until the command ends; no statement holds a lock while
  // QueryInstall runs.
  Database index = OpenPackageIndex(paths);
  Result<bool> is_realname = IndexHasRealname(index, name);
  if (is_realname && *is_realname) return install(name);

  Result<std::vector<Quer1>> named = IndexBuildsNamed(index, name);
  if (!named) {
    const Error& e = named.error();
    // A row that can't be read is a fatal exit; the query's own failure an
    // abort, unless the file is no database at all.
    if (e.Kind == ErrorKind::kNotADatabase) {
      PrintLine("index.db corrupted");
      return CommandEnd::kFailed;
    }
    if (e.Kind != ErrorKind::kSql) return FailExit(e.Message);
    return FailPanic(e.Message);
  }
  const std::vector<Quer1>& candidates = *named;

  const size_t n = candidates.size();
  if (n == 0) {
    Print("can't find any results for " + name + "\n");
    return CommandEnd::kFailed;
  }
  if (n == 1) {
    Print("Founded 1 package for " + name + " \n");
    Print("Downloading " + candidates[0].Realname + " \n");
    return install(candidates[0].Realname);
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
    return CommandEnd::kFailed;
  }
  return install(candidates[static_cast<size_t>(*choice)].Realname);
}

}  // namespace vorlets
