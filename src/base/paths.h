// The locations the program owns, held in one value that main fills with
// the fixed places (FixedPaths) and passes down. Nothing at run time (no
// flag, variable or file) changes them; tests build a Paths under a
// temporary directory instead.
#pragma once

#include <string>

namespace vorlets {

// The state directory's own name in the package root: a name no package may
// take, since its install directory would be the state directory itself.
inline constexpr const char* kStateDirName = "vorlets";

struct Paths {
  std::string PackageRoot;  // install directories: PackageRoot/<realname>
  std::string StateDir;     // the two databases, the service and its PID files
  std::string CacheDir;     // downloaded archives
  // The history log: one line per completed install, upgrade or removal.
  // Empty: no history is kept.
  std::string HistoryPath;

  std::string IndexPath() const { return StateDir + "/index.db"; }
  std::string InstalledPath() const { return StateDir + "/installed.db"; }
  // The public keys that signed indexes must verify under, when it holds any.
  std::string KeysDir() const { return StateDir + "/keys"; }
  std::string InstallDir(const std::string& realname) const {
    return PackageRoot + "/" + realname;
  }
  std::string UdpSocketPath() const { return StateDir + "/udpsocket"; }
  std::string HttpSocketPath() const { return StateDir + "/httpsocket"; }
  std::string HttpPidPath() const { return StateDir + "/http.pid"; }
  std::string UdpPidPath() const { return StateDir + "/udp.pid"; }
  // The sharing service's settings, when the administrator wrote any.
  std::string ServiceConfigPath() const { return StateDir + "/service.conf"; }
};

// /opt/vorlets, /opt/vorlets/vorlets, /var/cache/vorlets,
// /var/log/vorlets.log.
inline Paths FixedPaths() {
  return Paths{"/opt/vorlets", "/opt/vorlets/vorlets", "/var/cache/vorlets",
               "/var/log/vorlets.log"};
}

// The same layout under `root` (root + "/opt/vorlets", ...), for tests.
inline Paths PathsUnder(const std::string& root) {
  return Paths{root + "/opt/vorlets", root + "/opt/vorlets/vorlets",
               root + "/var/cache/vorlets", root + "/var/log/vorlets.log"};
}

}  // namespace vorlets
