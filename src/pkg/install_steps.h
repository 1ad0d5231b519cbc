// The steps the installer and the upgrader share: the name check before
// unpacking, and what follows the unpacking.
#pragma once

#include <string>

#include "base/error.h"
#include "pkg/manifest.h"
#include "store/installed_registry.h"

namespace vorlets {

// A manifest name becomes one path component under the package root: it may
// not be empty, "." or "..", nor hold "/" or a NUL byte. Failure:
// `invalid package name "X"` with X quoted.
Result<void> ValidatePackageName(const std::string& name);

// Writes EncodeManifest(m) to DIR/manifest.json (created with mode 0777 less
// the umask, or truncated keeping its mode). Failures are ignored.
void WriteManifestFile(const std::string& dir, const Manifest& m);

// Makes DIR/postinstall.sh, then DIR/remove.sh, mode 0777. Failures (a
// missing script) are ignored.
void MakeScriptsExecutable(const std::string& dir);

// The registry row of an installed manifest.
Installed InstalledFrom(const Manifest& m);

}  // namespace vorlets
