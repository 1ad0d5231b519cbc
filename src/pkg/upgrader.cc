#include "pkg/upgrader.h"

#include <fcntl.h>

#include <cstdio>

#include "base/log.h"
#include "base/paths.h"
#include "base/print.h"
#include "base/run_program.h"
#include "pkg/extract.h"
#include "pkg/install_steps.h"
#include "pkg/manifest_read.h"
#include "store/installed_registry.h"

namespace vorlets {

Result<void> Upgrade(const Paths& paths, const std::string& packagepath,
                     const std::string& og_realname, uint64_t serial) {
  // One handle for the whole upgrade: the existence test and the row swap.
  Database db = OpenInstalledRegistry(paths);
  if (auto h = db.Handle(); !h) Fatal(h.error().Message);
  Result<bool> installed = IsInstalled(db, og_realname);
  if (!installed) return std::unexpected(installed.error());
  if (!*installed) return Fail("this package isn't installed");

  Result<Manifest> read = ManifestReadXZ(packagepath);
  if (!read) Abort(read.error().Message);
  Manifest m = std::move(*read);
  if (auto r = ValidatePackageName(m.Name); !r) return r;
  Print("Unpacking (" + og_realname + ") above (" + m.Name + ")\n");
  const std::string old_dir = paths.InstallDir(og_realname);

  if (auto r = UnpackArchive(packagepath, old_dir, "[2/2] Upgrading ..."); !r)
    return r;

  const std::string dir = paths.InstallDir(m.Name);
  // Never onto an existing directory, not even an empty one: the new files
  // stay in the old directory and nothing further happens.
  if (dir != old_dir && ::renameat2(AT_FDCWD, old_dir.c_str(), AT_FDCWD,
                                    dir.c_str(), RENAME_NOREPLACE) != 0) {
    return SysFail("rename " + old_dir + " " + dir, errno);
  }
  m.Serial = serial;
  WriteManifestFile(dir, m);
  MakeScriptsExecutable(dir);
  PrintLine("Making post install configuration...");
  if (auto r = RunProgram(dir + "/postinstall.sh"); !r) {
    return Fail("error exec postinstall script " + r.error().Message);
  }
  Print("Package " + m.Name +
        " fully installed you maybe run: \"source ~/.bashrc \"\n");
  return ReplaceInstalled(db, og_realname, InstalledFrom(m));
}

}  // namespace vorlets
