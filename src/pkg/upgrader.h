#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/package_reader.h"
#include "base/error.h"
#include "base/paths.h"

namespace vorlets {

// Unpacks the new build at `packagepath` over the install directory of
// `og_realname`,
// renames the directory after the new Name, runs the new postinstall.sh and
// swaps the registry rows. `ahead`, when given, is that archive already
// decoding (UnpackArchive). A registry that can't be opened ends the run
// (Ending::kExit), and so does a manifest that can't be read
// (Ending::kPanic); every other failure is returned for the caller to
// report.
Result<void> Upgrade(const Paths& paths, const std::string& packagepath,
                     const std::string& og_realname, uint64_t serial,
                     std::unique_ptr<PackageReader> ahead = nullptr);

}  // namespace vorlets
