// The steps the installer and the upgrader share after the unpacking.
#pragma once

#include <string>

#include "archive/manifest.h"
#include "base/error.h"
#include "store/installed_registry.h"

namespace vorlets {

// Writes EncodeManifest(m) to DIR/manifest.json (created with mode 0777 less
// the umask, or truncated keeping its mode). Failures are ignored.
void WriteManifestFile(const std::string& dir, const Manifest& m);

// Makes DIR/postinstall.sh, then DIR/remove.sh, mode 0777. Failures (a
// missing script) are ignored.
void MakeScriptsExecutable(const std::string& dir);

// The registry row of an installed manifest.
Installed InstalledFrom(const Manifest& m);

}  // namespace vorlets
