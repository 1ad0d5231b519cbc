// The little state that outlives a single operation: the argument vector,
// the upgrade target and its serial. Written once by main (arguments) and by
// the upgrade selection (target, Serialpass); read by the hand-off that
// decides between the installer and the upgrader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlets {

struct ProcessState {
  std::vector<std::string> Args;  // element 0 is the program path
  uint64_t Serialpass = 0;
  std::string UpgradeTarget;
};

ProcessState& Process();

// Element 1 and 2 of the argument vector, empty when absent.
std::string CommandWord();
std::string CommandArgument();

// True while the command is `upgrade` and `realname` is its upgrade target:
// that archive goes to the upgrader, every other one to the installer.
bool IsUpgradeHandOff(const std::string& realname);

}  // namespace vorlets
