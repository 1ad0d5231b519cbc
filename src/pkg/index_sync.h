#pragma once

#include <string>

#include "base/dir_lock.h"
#include "base/error.h"
#include "base/paths.h"

namespace vorlets {

// Downloads the package index from `url` and puts it in place of index.db
// (the state directory is made first when index.db is missing). The body is
// written to a temporary file beside index.db and renamed over it only when
// it arrived whole: after a failure the previous index is unchanged and the
// temporary file is gone. When trusted keys are installed, the download is
// put in place only after VerifyIndexSignature accepts it and then
// CheckIndexFreshness finds it no older than the index in place (and not
// expired). Prints nothing.
//
// `lock` is the caller's lock on the state directory. When it holds nothing
// because the directory didn't exist, Sync takes it as soon as it has made
// the directory. Under the lock, the temporary files that earlier syncs
// left when they were killed ("index.db.sync-<pid>-<n>") are removed.
Result<void> Sync(const Paths& paths, const std::string& url, DirLock& lock);

}  // namespace vorlets
