#pragma once

#include <expected>
#include <string>

#include "pkg/hand_off.h"

namespace vorlets {

// A failed source. `NoResponse` marks a GET that got no HTTP response at all
// (refused, unresolved, TLS failure, unsupported scheme): the caller goes on
// with the next source, or aborts when it was the last one.
struct DownloadError {
  std::string Message;
  bool NoResponse = false;
};

// Downloads `url` into the package cache with a progress bar, validates it
// against the index digest of `realname` and hands it to the installer, or
// to the upgrader when `realname` is the upgrade target.
std::expected<void, DownloadError> GetPackageByMirror(
    const InstallRun& run, const std::string& url, const std::string& realname);

}  // namespace vorlets
