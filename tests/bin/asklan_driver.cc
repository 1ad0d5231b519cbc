// Test driver: asks the LAN for the file named by argv[1] and prints the
// peers AskLAN returns, one "peer <IP> <Port>" line each, after its own
// output.
#include <string>

#include "base/log.h"
#include "base/print.h"
#include "net/lan_discovery.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    vorlets::PrintLine("usage: asklan_driver <file name>");
    return 64;
  }
  try {
    for (const vorlets::Peer& p : vorlets::AskLAN(argv[1])) {
      vorlets::PrintLine("peer " + p.IP + " " + std::to_string(p.Port));
    }
  } catch (const vorlets::AbortError& e) {
    vorlets::WriteAbortReport(e);
    return 2;
  }
  return 0;
}
