// Test-only entry point (not installed): drives Install and Upgrade directly
// from the end-to-end tests.
//   install_driver install <archive> <serial>
//   install_driver upgrade <archive> <og_realname> <serial>
// A returned error is written to standard error as "returned: <message>" and
// the driver exits 3; a failure that ends the run ends it as in the program
// (EndRun).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/paths.h"
#include "base/print.h"
#include "base/write_full.h"
#include "cli/end_run.h"
#include "pkg/installer.h"
#include "pkg/upgrader.h"

namespace {

int Drive(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  vorlets::Result<void> r;
  if (cmd == "install" && argc == 4) {
    r = vorlets::Install(vorlets::FixedPaths(), argv[2],
                         std::strtoull(argv[3], nullptr, 10));
  } else if (cmd == "upgrade" && argc == 5) {
    r = vorlets::Upgrade(vorlets::FixedPaths(), argv[2], argv[3],
                         std::strtoull(argv[4], nullptr, 10));
  } else {
    (void)vorlets::WriteFull(2,
                             "usage: install_driver install ARCHIVE SERIAL | "
                             "upgrade ARCHIVE OG SERIAL\n",
                             "/dev/stderr");
    return 64;
  }
  if (!r) vorlets::EndRun(r.error());
  if (!r) {
    (void)vorlets::WriteFull(2, "returned: " + r.error().Message + "\n",
                             "/dev/stderr");
    return 3;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  return Drive(argc, argv);
}
