#include "pkg/remover.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "archive/package_name.h"
#include "base/paths.h"
#include "base/print.h"
#include "base/run_program.h"
#include "pkg/history.h"
#include "pkg/index_ready.h"
#include "store/installed_registry.h"

namespace vorlets {
namespace {

// The script and the manifest are deleted last, after the rest of the tree,
// so that a removal cut short finds the script again and can be run once
// more. A `dir` that doesn't exist counts as removed; one that isn't a
// directory (a link) is removed itself, never what it points to.
bool isLastToGo(const std::filesystem::path& name) {
  return name == "remove.sh" || name == "manifest.json";
}

Result<void> removeAllButScripts(const std::string& dir) {
  namespace fs = std::filesystem;
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec);
       !ec && it != fs::directory_iterator();) {
    if (!isLastToGo(it->path().filename())) fs::remove_all(it->path(), ec);
    if (!ec) it.increment(ec);
  }
  if (ec) return SysFail("remove " + dir, ec.value());
  return {};
}

Result<void> removeScriptsAndDir(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  struct stat st;
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    fs::remove_all(dir + "/manifest.json", ec);
    if (!ec) fs::remove_all(dir + "/remove.sh", ec);
  }
  if (!ec) fs::remove_all(dir, ec);
  if (ec) return SysFail("remove " + dir, ec.value());
  return {};
}

// True when `dir` is the state directory under another name (a bind
// mount, say): whatever the registry says, it is never deleted.
bool isStateDir(const Paths& paths, const std::string& dir) {
  struct stat a, b;
  return ::stat(dir.c_str(), &a) == 0 &&
         ::stat(paths.StateDir.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// The removal once confirmed: the script, the files, the row.
Result<void> removeConfirmed(const Paths& paths, Database& db,
                             const std::string& realname) {
  const std::string dir = paths.InstallDir(realname);
  if (auto r = RunProgram(dir + "/remove.sh"); !r) return r;
  if (auto r = removeAllButScripts(dir); !r) return r;
  // The row goes in the same moment as the script, as near as two stores
  // allow: a run killed between them would leave a row whose script is gone.
  return DeleteInstalledAfter(db, realname,
                              [&] { return removeScriptsAndDir(dir); });
}

}  // namespace

Result<void> Unninstall(const Paths& paths, const std::string& realname,
                        const AnswerSource& answer) {
  // Before the first install nothing is installed, and no registry is made
  // by asking.
  if (!RegistryReady(paths)) return Fail("this package isn't installed");
  Database db = OpenInstalledRegistry(paths);
  if (auto h = db.Handle(); !h) return FailExit(h.error().Message);
  Result<bool> installed = IsInstalled(db, realname);
  if (!installed) return std::unexpected(installed.error());
  if (!*installed) return Fail("this package isn't installed");

  Print("Sure you will remove " + realname + " ? y/n ");
  std::string word = answer();
  if (word != "y" && word != "Y") return Fail("operation cancelled");

  // A row under a name that is no install directory of its own (left by a
  // package named after the state directory, or written by hand) owns no
  // directory: nothing is run or deleted, only the row goes.
  if (Result<void> valid = ValidatePackageName(realname); !valid) {
    Result<void> dropped = DeleteInstalled(db, realname);
    RecordRemoval(paths, realname, dropped);
    if (!dropped) return dropped;
    PrintLine(valid.error().Message + ": removed " + realname +
              " from the registry only");
    return {};
  }
  // A row whose install directory is gone (removed by hand) has nothing left
  // to run or delete: only the row goes, or it could never be removed.
  const std::string dir = paths.InstallDir(realname);
  struct stat st;
  if (isStateDir(paths, dir)) {
    return Fail(dir + " is the state directory: nothing removed");
  }
  if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
    Result<void> dropped = DeleteInstalled(db, realname);
    RecordRemoval(paths, realname, dropped);
    if (!dropped) return dropped;
    PrintLine("No install directory " + dir + ": removed " + realname +
              " from the registry only");
    return {};
  }
  Result<void> removed = removeConfirmed(paths, db, realname);
  RecordRemoval(paths, realname, removed);
  if (!removed) return removed;
  PrintLine("Sucessifully removed");
  return {};
}

}  // namespace vorlets
