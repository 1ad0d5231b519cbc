// The steps the installer and the upgrader share after the unpacking.
#pragma once

#include <string>

#include "archive/manifest.h"
#include "base/error.h"
#include "store/installed_registry.h"

namespace vorlets {

// Writes EncodeManifest(m) to DIR/manifest.json (created with mode 0777 less
// the umask, or truncated keeping its mode; a link there is not followed).
// Failures are ignored.
void WriteManifestFile(const std::string& dir, const Manifest& m);

// Makes DIR/postinstall.sh, then DIR/remove.sh, mode 0777, each only when
// it is a regular file (a link is not followed). Failures (a missing
// script) are ignored.
void MakeScriptsExecutable(const std::string& dir);

// The registry row of an installed manifest.
Installed InstalledFrom(const Manifest& m);

}  // namespace vorlets
