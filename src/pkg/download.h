#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "archive/package_reader.h"
#include "base/error.h"
#include "net/http_client.h"
#include "pkg/hand_off.h"

namespace vorlets {

// The abort text of a source that can't be reached at all, and of a URL
// that names no file.
inline constexpr const char* kNoConnection =
    "error doing get request, do you really have an internet connection?";

// Downloads `url` into the package cache with a progress bar, validates it
// against the index digest of `realname` and hands it on (HandOffArchive).
// A failure with `NoResponse` is a GET that got no HTTP response at all
// (refused, unresolved, TLS failure, unsupported scheme): the caller goes on
// with the next source, or aborts when it was the last one. `options` are
// the request's (a LAN peer gets a shorter connect time-out).
std::expected<void, HttpFailure> GetPackageByMirror(
    const InstallRun& run, const std::string& url, const std::string& realname,
    const HttpOptions& options = {});

// Hands the validated archive at `archive_path` (and `ahead`, that archive
// already decoding, when given) to the upgrader when `realname` is the
// upgrade target, to the installer with `serial` otherwise.
Result<void> HandOffArchive(const InstallRun& run,
                            const std::string& archive_path,
                            const std::string& realname, uint64_t serial,
                            std::unique_ptr<PackageReader> ahead = nullptr);

}  // namespace vorlets
