// The history lines of the client: what the installer, the upgrader and
// the remover did, appended to the history log once each has finished
// (AppendHistory: never a failure of the command, nothing printed).
#pragma once

#include <string>

#include "base/error.h"
#include "base/paths.h"
#include "pkg/hand_off.h"

namespace vorlets {

// The outcome of the archive of `realname` handed on in `run`: "installed"
// for the realname the command asked for, "installed as a dependency" for
// any other, "upgraded from OLD" for the upgrade target, or "failed: " and
// the error; under the command word `install` or `upgrade`.
void RecordHandOff(const InstallRun& run, const std::string& realname,
                   const Result<void>& outcome);

// The outcome of a confirmed removal: "removed", or "failed: " and the
// error, under the command word `remove`.
void RecordRemoval(const Paths& paths, const std::string& realname,
                   const Result<void>& outcome);

}  // namespace vorlets
