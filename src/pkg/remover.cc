#include "pkg/remover.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "base/log.h"
#include "base/paths.h"
#include "base/print.h"
#include "base/run_program.h"
#include "store/installed_registry.h"

namespace vorlets {
namespace {

// Deletes `dir` with everything below it, remove.sh and manifest.json last:
// a removal cut short finds the script again and can be run once more. A
// `dir` that doesn't exist counts as removed; one that isn't a directory (a
// link) is removed itself, never what it points to.
Result<void> removeInstallDir(const std::string& dir) {
  namespace fs = std::filesystem;
  const fs::path root(dir);
  std::error_code ec;
  struct stat st;
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    for (fs::directory_iterator it(root, ec);
         !ec && it != fs::directory_iterator();) {
      const fs::path name = it->path().filename();
      if (name != "remove.sh" && name != "manifest.json") {
        fs::remove_all(it->path(), ec);
      }
      if (!ec) it.increment(ec);
    }
    if (!ec) fs::remove_all(root / "manifest.json", ec);
    if (!ec) fs::remove_all(root / "remove.sh", ec);
  }
  if (!ec) fs::remove_all(root, ec);
  if (ec) return SysFail("remove " + dir, ec.value());
  return {};
}

}  // namespace

Result<void> Unninstall(const Paths& paths, const std::string& realname,
                        const AnswerSource& answer) {
  Database db = OpenInstalledRegistry(paths);
  if (auto h = db.Handle(); !h) Fatal(h.error().Message);
  Result<bool> installed = IsInstalled(db, realname);
  if (!installed) return std::unexpected(installed.error());
  if (!*installed) return Fail("this package isn't installed");

  Print("Sure you will remove " + realname + " ? y/n ");
  std::string word = answer();
  if (word != "y" && word != "Y") return Fail("operation cancelled");

  const std::string dir = paths.InstallDir(realname);
  if (auto r = RunProgram(dir + "/remove.sh"); !r) return r;
  if (auto r = removeInstallDir(dir); !r) return r;
  if (auto r = DeleteInstalled(db, realname); !r) return r;
  PrintLine("Sucessifully removed");
  return {};
}

}  // namespace vorlets
