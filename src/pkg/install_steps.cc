#include "pkg/install_steps.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/unique_fd.h"
#include "base/write_full.h"

namespace vorlets {

void WriteManifestFile(const std::string& dir, const Manifest& m) {
  std::string path = dir + "/manifest.json";
  // Never through a link: one in its place may point anywhere.
  UniqueFd fd(::open(path.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                     0777));
  if (!fd.Valid()) return;
  (void)WriteFull(fd.Get(), EncodeManifest(m), path);
}

namespace {

// chmod of a regular file, never of what a link points to.
void makeExecutable(const std::string& path) {
  UniqueFd fd(::open(
      path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (fd.Valid() && ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode))
    (void)::fchmod(fd.Get(), 0777);
}

}  // namespace

void MakeScriptsExecutable(const std::string& dir) {
  makeExecutable(dir + "/postinstall.sh");
  makeExecutable(dir + "/remove.sh");
}

Installed InstalledFrom(const Manifest& m) {
  // A null dependency list becomes an empty one, so the row doesn't tell the two apart.
  return Installed{m.Name, m.Version,
                   m.Dependencies.value_or(std::vector<std::string>{}),
                   m.Family, m.Serial};
}

}  // namespace vorlets
