#include "pkg/installer.h"

#include "archive/manifest_read.h"
#include "archive/package_name.h"
#include "archive/xz_index.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/print.h"
#include "base/run_program.h"
#include "base/sync_fs.h"
#include "pkg/extract.h"
#include "pkg/install_steps.h"
#include "pkg/unpack_room.h"
#include "store/installed_registry.h"

namespace vorlets {

Result<void> Install(const Paths& paths, const std::string& packagepath,
                     uint64_t serial, std::unique_ptr<PackageReader> ahead,
                     Database* registry) {
  Result<Manifest> read = ManifestReadXZ(packagepath);
  if (!read) return FailPanic(read.error().Message);
  Manifest manifest = std::move(*read);
  if (auto r = ValidatePackageName(manifest.Name); !r) return r;
  // Nothing is created for an archive that can't be unpacked whole.
  Result<XzIndex> index = ReadCompleteXzIndex(packagepath);
  if (!index) return std::unexpected(index.error());
  if (auto r = CheckRoomToUnpack(paths, packagepath, index->get()); !r)
    return r;
  const std::string dir = paths.InstallDir(manifest.Name);

  if (auto r = UnpackArchive(packagepath, dir, "[2/2] Installing ...",
                             std::move(ahead));
      !r) {
    return r;
  }

  manifest.Serial = serial;
  WriteManifestFile(dir, manifest);
  MakeScriptsExecutable(dir);
  PrintLine("\nMaking post install configuration...");
  if (auto r = RunProgram(dir + "/postinstall.sh"); !r) {
    LogLine(r.error().Message);
    return Fail("error exec postinstall script " + r.error().Message);
  }
  // The row says the files are there: they must be on disk before it is.
  if (auto r = SyncFileSystem(dir); !r) return r;
  // Installed means registered: the line comes once the row is written, and
  // a failure says which file it failed on (a full state directory).
  Installed row = InstalledFrom(manifest);
  Result<void> added =
      registry != nullptr
          ? AddToInstalledDB(*registry, row.Realname, row.Version,
                             row.Dependencies, row.Family, row.Serial)
          : AddToInstalledDB(paths, row.Realname, row.Version, row.Dependencies,
                             row.Family, row.Serial);
  if (auto r = added; !r) {
    return FailExit(paths.InstalledPath() + ": " + r.error().Message);
  }
  Print("Package " + manifest.Name + " fully installed\n");
  return {};
}

}  // namespace vorlets
