#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/package_reader.h"
#include "base/error.h"
#include "base/paths.h"
#include "store/sqlite.h"

namespace vorlets {

// Installs the validated archive at `packagepath` into the install directory of
// its Name with `serial`, runs its postinstall.sh and adds its registry row.
// `ahead`, when given, is that archive already decoding (UnpackArchive).
// A manifest that can't be read ends the run (its failure's text,
// Ending::kPanic), and so does a registry row that can't be added
// (Ending::kExit); every other failure is returned for the caller to report.
Result<void> Install(const Paths& paths, const std::string& packagepath,
                     uint64_t serial,
                     std::unique_ptr<PackageReader> ahead = nullptr,
                     Database* registry = nullptr);

}  // namespace vorlets
