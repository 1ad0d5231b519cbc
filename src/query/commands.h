// The subcommands of vorlets-query about maintenance: each answers one
// Request and returns the exit status (Status, request.h).
#pragma once

#include "query/request.h"

namespace vorlets {

// Installed realnames whose family has a build with a higher serial in the
// index: "realname\tversion\tnewest\tversion", or the realnames alone
// (--realnames).
int Upgradable(const Request& r);

// The installed packages that list the operand among their dependencies;
// with --recursive, those that depend on it through others too.
int Rdepends(const Request& r);

// Installed packages that no installed package depends on and that the
// history shows as installed only as a dependency.
int Orphans(const Request& r);

// Each installed package's files (or the operand's) against its cached
// archive; 0 all match, 1 something differs or no archive, 2 trouble.
int Verify(const Request& r);

// The history log, whole or from --since on.
int History(const Request& r);

// Every file of the package cache, its size and whose archive it is.
int Cache(const Request& r);

// What `vorlets install NAME` (operand "install") or `vorlets upgrade
// REALNAME` (operand "upgrade") would do: the run's plan, turn by turn, and
// its totals. Several builds of NAME are listed instead, as install lists
// them.
int Plan(const Request& r);

}  // namespace vorlets
