#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/package_reader.h"
#include "base/error.h"
#include "net/http_client.h"
#include "pkg/hand_off.h"

namespace vorlets {

// The text that ends the run (Ending::kPanic) when a source can't be
// reached at all, or a URL names no file.
inline constexpr const char* kNoConnection =
    "error doing get request, do you really have an internet connection?";

// Downloads `url` into the package cache with a progress bar, validates it
// against the index digest of `realname` and hands it on (HandOffArchive).
// A failure of kind ErrorKind::kNoResponse is a GET that got no HTTP
// response at all (refused, unresolved, TLS failure, unsupported scheme):
// the caller goes on with the next source, or ends the run when it was the
// last one. These end the run themselves (Ending::kExit): the serial can't
// be read (its failure's text), the cache directory can't be made ("error
// creating file for package " + why) or the archive file can't be created
// ("error creating package " + why); a URL without a file name ends it with
// kNoConnection (Ending::kPanic); so does what the hand-off returns that
// ends the run. `options` are the request's (a LAN peer gets a shorter
// connect time-out).
Result<void> GetPackageByMirror(const InstallRun& run, const std::string& url,
                                const std::string& realname,
                                const HttpOptions& options = {});

// Hands the validated archive at `archive_path` (and `ahead`, that archive
// already decoding, when given) to the upgrader when `realname` is the
// upgrade target, to the installer with `serial` otherwise, and returns
// what they return. The history records a success, or a failure that ends
// the run; any other failure is the caller's to record.
Result<void> HandOffArchive(const InstallRun& run,
                            const std::string& archive_path,
                            const std::string& realname, uint64_t serial,
                            std::unique_ptr<PackageReader> ahead = nullptr);

}  // namespace vorlets
