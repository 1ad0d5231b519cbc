/*
 * Holds the small steps that follow unpacking: the manifest, the script modes and the registry
 * row. The file steps drop their errors, so callers learn nothing of a failure there.
 */
#include "pkg/install_steps.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/unique_fd.h"
#include "base/write_full.h"

namespace vorlets {

void WriteManifestFile(const std::string& dir, const Manifest& m) {
  std::string path = dir + "/manifest.json";
  UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777));
  if (!fd.Valid()) return;
  (void)WriteFull(fd.Get(), EncodeManifest(m), path);
}

void MakeScriptsExecutable(const std::string& dir) {
  (void)::chmod((dir + "/postinstall.sh").c_str(), 0777);
  (void)::chmod((dir + "/remove.sh").c_str(), 0777);
}

Installed InstalledFrom(const Manifest& m) {
  // A null dependency list becomes an empty one, so the row doesn't tell the two apart.
  return Installed{m.Name, m.Version,
                   m.Dependencies.value_or(std::vector<std::string>{}),
                   m.Family, m.Serial};
}

}  // namespace vorlets
