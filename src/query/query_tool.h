// vorlets-query: answers questions about the package index, the installed
// registry and the install directories, read-only, for any user. The
// commands (search, info, files, owns, installed), --json and the exit
// statuses are described by HelpText().
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/paths.h"

namespace vorlets {

// Carries out the run named by `args` (element 0 is the program path) on
// the files of `paths`, opened read-only. The answer goes to `out`; a usage
// error or trouble goes to `err` as one line (the usage line follows a usage
// error). Returns the exit status: 0 when something matched, 1 when nothing
// did, 2 for a usage error or trouble. `cwd` is the working directory that
// `owns` makes a relative path absolute against.
int RunQuery(const std::vector<std::string>& args, const Paths& paths,
             const Result<std::string>& cwd, std::ostream& out,
             std::ostream& err);

// The text of --help, naming the files of `paths`.
std::string HelpText(const Paths& paths);

}  // namespace vorlets
