// The fixed locations the program owns. None is configurable at run time.
#pragma once

namespace vorlets {

inline constexpr const char* kPackageRoot = "/opt/vorlets";
inline constexpr const char* kStateDir = "/opt/vorlets/vorlets";
inline constexpr const char* kIndexPath = "/opt/vorlets/vorlets/index.db";
inline constexpr const char* kInstalledPath =
    "/opt/vorlets/vorlets/installed.db";
inline constexpr const char* kCacheDir = "/var/cache/vorlets";
inline constexpr const char* kUdpSocketPath = "/opt/vorlets/vorlets/udpsocket";
inline constexpr const char* kHttpSocketPath =
    "/opt/vorlets/vorlets/httpsocket";
inline constexpr const char* kHttpPidPath = "/opt/vorlets/vorlets/http.pid";
inline constexpr const char* kUdpPidPath = "/opt/vorlets/vorlets/udp.pid";

}  // namespace vorlets
