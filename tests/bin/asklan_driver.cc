// Test driver: asks the LAN for the file named by argv[1] and prints the
// peers AskLAN returns, one "peer <IP> <Port>" line each, after its own
// output. A failure ends the run as in the program (EndRun).
#include <string>

#include "base/print.h"
#include "cli/end_run.h"
#include "net/lan_discovery.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    vorlets::PrintLine("usage: asklan_driver <file name>");
    return 64;
  }
  vorlets::Result<std::vector<vorlets::Peer>> peers = vorlets::AskLAN(argv[1]);
  if (!peers) vorlets::EndRun(peers.error());
  for (const vorlets::Peer& p : peers.value_or(std::vector<vorlets::Peer>{})) {
    vorlets::PrintLine("peer " + p.IP + " " + std::to_string(p.Port));
  }
  return 0;
}
