#include "pkg/remover.h"

#include <filesystem>
#include <system_error>

#include "base/log.h"
#include "base/paths.h"
#include "base/print.h"
#include "base/run_program.h"
#include "store/installed_registry.h"

namespace vorlets {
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
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) return SysFail("remove " + dir, ec.value());
  if (auto r = DeleteInstalled(db, realname); !r) return r;
  PrintLine("Sucessifully removed");
  return {};
}

}  // namespace vorlets
