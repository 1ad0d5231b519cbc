/*
 * Installs one package archive: reads its manifest, unpacks it into a directory named after the
 * package under kPackageRoot, runs the post-install script and registers the package. Registration
 * comes last, so a failed extraction or script adds no registry entry, though files already
 * unpacked are not removed here.
 */
#include "install/installer.h"

#include "cli/progress_bar.h"
#include "db/installed_registry.h"
#include "install/extract.h"
#include "install/manifest.h"
#include "install/package_files.h"
#include "install/package_name.h"
#include "install/package_reader.h"
#include "main/log.h"
#include "main/paths.h"
#include "main/print.h"
#include "main/run_program.h"

namespace vorlets {

Result<void> Install(const std::string& packagepath, uint64_t serial) {
  Result<Manifest> read = ManifestReadXZ(packagepath);
  // The dereference below relies on Abort not returning.
  if (!read) Abort(read.error().Message);
  Manifest m = std::move(*read);
  // The name becomes part of the target path on the next line, so it has to pass the check first.
  if (auto r = ValidatePackageName(m.Name); !r) return r;
  const std::string dir = std::string(kPackageRoot) + "/" + m.Name;

  {
    Result<std::unique_ptr<PackageReader>> reader = PackageReader::Open(packagepath);
    if (!reader) return std::unexpected(reader.error());
    Result<int64_t> size = (*reader)->Size();
    if (!size) return std::unexpected(size.error());
    if (auto r = (*reader)->Start(); !r) return r;
    std::unique_ptr<ProgressBar> bar = NewInstallBar(*size, "[2/2] Installing ...");
    if (auto r = ExtractAll(**reader, dir, [&](int64_t n) { bar->Set(n); }); !r) return r;
    (void)bar->Finish();
  }  // the archive is closed and the decoder's memory freed here

  // The serial comes from the caller; it has to be set before the manifest is written and the
  // registry row derived from m.
  m.Serial = serial;
  WriteManifestFile(dir, m);
  MakeScriptsExecutable(dir);
  PrintLine("\nMaking post install configuration...");
  // The script is run by its own path, so MakeScriptsExecutable has to come first.
  if (auto r = RunProgram(dir + "/postinstall.sh"); !r) {
    LogLine(r.error().Message);
    return Fail("error exec postinstall script " + r.error().Message);
  }
  Print("Package " + m.Name + " fully installed\n");
  Installed row = InstalledFrom(m);
  if (auto r = AddToInstalledDB(row.Realname, row.Version, row.Dependencies, row.Family,
                                row.Serial);
      !r) {
    Fatal(r.error().Message);
  }
  return {};
}

}  // namespace vorlets
