// Before the first `sync` there is no package index to install from. The
// install and upgrade commands look for it first and say so, instead of
// meeting a missing table in the middle of a run.
#pragma once

#include "base/paths.h"

namespace vorlets {

inline constexpr const char* kNoIndexMessage =
    "cant find index.db, please use sync first";

// False when the index file doesn't exist, or is a database without the
// `packages` table (an empty file included). Asked read-only: nothing is
// created. A file that isn't a database counts as present, for the command
// to report as it always does.
bool IndexReady(const Paths& paths);

// Whether the installed registry holds its table: false before the first
// install (no file, or a file without the table). Asked read-only. A file
// that isn't a database counts as holding it, so that its failure shows
// where it always does.
bool RegistryReady(const Paths& paths);

}  // namespace vorlets
