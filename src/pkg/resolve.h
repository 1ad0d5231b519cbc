#pragma once

#include <string>

#include "base/error.h"
#include "pkg/hand_off.h"

namespace vorlets {

// Installs `realname` with its dependencies: already-installed test,
// dependencies depth first, then the archive from the cache, the LAN or the
// mirrors, validated and handed to the installer or the upgrader. Every
// outcome that lets the run go on is reported by messages; what is returned
// is a failure that ends the run (Ending::kExit or kPanic), for the front
// end to carry out.
Result<void> QueryInstall(const InstallRun& run, const std::string& realname);

// With `each` true, every turn that looks for an archive on the LAN asks
// for that one file and waits its own two seconds, instead of the run
// asking once for all the files it will need: the road one archive at a
// time, which the tests compare the run with. False at start.
void AskLanAtEachTurn(bool each);

// Resolves the dependencies of `realname`, each by QueryInstall; returns
// only a failure that ends the run, as QueryInstall.
Result<void> ResolvDependencies(const InstallRun& run,
                                const std::string& realname);

// The error "conflict" when `realname` is installed.
Result<void> AlredySatisfied(const Paths& paths, const std::string& realname);

}  // namespace vorlets
