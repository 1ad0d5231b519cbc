#pragma once

#include <string>

#include "base/error.h"
#include "pkg/hand_off.h"

namespace vorlets {

// What a resolution that ran to its end tells its front end beyond its
// messages: whether every archive it needed is now installed (or upgraded).
// False when a source loop ran out, a cached archive didn't validate, or
// the installer failed, for the realname asked for or for any dependency
// on the way. A realname that was already installed needed nothing.
struct InstallOutcome {
  bool AllInstalled = true;
};

// Installs `realname` with its dependencies: already-installed test,
// dependencies depth first, then the archive from the cache, the LAN or the
// mirrors, validated and handed to the installer or the upgrader. Every
// outcome that lets the run go on is reported by messages and summed up in
// the InstallOutcome; a failure returned ends the run (Ending::kExit or
// kPanic), for the front end to carry out.
Result<InstallOutcome> QueryInstall(const InstallRun& run,
                                    const std::string& realname);

// With `each` true, every turn that looks for an archive on the LAN asks
// for that one file and waits its own two seconds, instead of the run
// asking once for all the files it will need: the road one archive at a
// time, which the tests compare the run with. False at start.
void AskLanAtEachTurn(bool each);

// Resolves the dependencies of `realname`, each by QueryInstall; the
// outcome covers them all, and a failure returned ends the run, as
// QueryInstall's.
Result<InstallOutcome> ResolvDependencies(const InstallRun& run,
                                          const std::string& realname);

// The error "conflict" when `realname` is installed.
Result<void> AlredySatisfied(const Paths& paths, const std::string& realname);

}  // namespace vorlets
