// What `sync` received is checked before it replaces the index: a body that
// isn't a package index (an archive, an HTML page, nothing at all) would
// otherwise become index.db, and every later command would only say
// "index.db corrupted". The failures say what arrived, after "index check: ".
#pragma once

#include <string>

#include "base/error.h"

namespace vorlets {

// The first look, before anything parses the file: it must begin with the
// SQLite header. Fails with "the received file is empty, not a package
// index" or "the received file is not an SQLite database: N bytes, <what
// they look like>" (an HTML page, an xz-compressed file, a gzip-compressed
// file, or the first bytes, quoted).
Result<void> CheckReceivedHeader(const std::string& path);

// The file opened read-only as a database: its `packages` table must exist
// and be readable. Fails with "the received file is an SQLite database
// without a packages table" or "the received file is an SQLite database
// whose packages table can't be read: <SQLite's text>".
Result<void> CheckReceivedTable(const std::string& path);

}  // namespace vorlets
