#include "pkg/upgrader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "archive/manifest_read.h"
#include "archive/package_name.h"
#include "archive/xz_index.h"
#include "base/paths.h"
#include "base/print.h"
#include "base/run_program.h"
#include "base/sync_fs.h"
#include "base/terminal_text.h"
#include "pkg/extract.h"
#include "pkg/install_steps.h"
#include "pkg/unpack_room.h"
#include "store/installed_registry.h"

namespace vorlets {
namespace {

// A directory (not a file or a link) under the new name that the registry
// holds no row for is what an upgrade of this family left when it was cut
// short between the renaming and the row swap.
bool isLeftover(Database& db, const std::string& new_dir,
                const std::string& name) {
  struct stat st;
  if (::lstat(new_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  Result<bool> installed = IsInstalled(db, name);
  return installed && !*installed;
}

}  // namespace

Result<void> Upgrade(const Paths& paths, const std::string& packagepath,
                     const std::string& og_realname, uint64_t serial,
                     std::unique_ptr<PackageReader> ahead) {
  // One handle for the whole upgrade: the existence test and the row swap.
  Database db = OpenInstalledRegistry(paths);
  if (auto h = db.Handle(); !h) return FailExit(h.error().Message);
  Result<bool> installed = IsInstalled(db, og_realname);
  if (!installed) return std::unexpected(installed.error());
  if (!*installed) return Fail("this package isn't installed");
  // A row under a name that is no install directory of its own (one left
  // by a package named after the state directory) is never unpacked over.
  if (auto r = ValidatePackageName(og_realname); !r) return r;

  Result<Manifest> read = ManifestReadXZ(packagepath);
  if (!read) return FailPanic(read.error().Message);
  Manifest manifest = std::move(*read);
  if (auto r = ValidatePackageName(manifest.Name); !r) return r;
  // Unpacked over the old build, an archive cut short would leave a mix of
  // the two that no later run can sort out: it must be whole before anything
  // is touched.
  Result<XzIndex> index = ReadCompleteXzIndex(packagepath);
  if (!index) return std::unexpected(index.error());
  if (auto r = CheckRoomToUnpack(paths, packagepath, index->get()); !r)
    return r;
  Print("Unpacking (" + EscapeField(og_realname) + ") above (" + manifest.Name +
        ")\n");
  const std::string old_dir = paths.InstallDir(og_realname);
  const std::string new_dir = paths.InstallDir(manifest.Name);

  // A run cut short after the renaming left the old build's files under the
  // new name only: they go back under the old name first, so that they are
  // kept as in an upgrade that was never interrupted.
  struct stat st;
  if (new_dir != old_dir && ::lstat(old_dir.c_str(), &st) != 0 &&
      errno == ENOENT && isLeftover(db, new_dir, manifest.Name)) {
    (void)::renameat2(AT_FDCWD, new_dir.c_str(), AT_FDCWD, old_dir.c_str(),
                      RENAME_NOREPLACE);
  }

  if (auto r = UnpackArchive(packagepath, old_dir, "[2/2] Upgrading ...",
                             std::move(ahead));
      !r) {
    return r;
  }

  // Never onto an existing directory, not even an empty one, unless it is a
  // leftover: the new files stay in the old directory and nothing further
  // happens.
  if (new_dir != old_dir && isLeftover(db, new_dir, manifest.Name)) {
    std::error_code ec;
    std::filesystem::remove_all(new_dir, ec);
    if (ec) return SysFail("remove " + new_dir, ec.value());
  }
  if (new_dir != old_dir &&
      ::renameat2(AT_FDCWD, old_dir.c_str(), AT_FDCWD, new_dir.c_str(),
                  RENAME_NOREPLACE) != 0) {
    return SysFail("rename " + old_dir + " " + new_dir, errno);
  }
  manifest.Serial = serial;
  WriteManifestFile(new_dir, manifest);
  MakeScriptsExecutable(new_dir);
  PrintLine("Making post install configuration...");
  if (auto r = RunProgram(new_dir + "/postinstall.sh"); !r) {
    return Fail("error exec postinstall script " + r.error().Message);
  }
  // The new row says the new files are there: they (and the renamed
  // directory) must be on disk before it is.
  if (auto r = SyncFileSystem(new_dir); !r) return r;
  // Upgraded means registered: the line comes once the new row is written.
  if (auto r = ReplaceInstalled(db, og_realname, InstalledFrom(manifest)); !r)
    return r;
  Print("Package " + manifest.Name +
        " fully installed you maybe run: \"source ~/.bashrc \"\n");
  return {};
}

}  // namespace vorlets
