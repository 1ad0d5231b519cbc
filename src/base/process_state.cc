/*
 * Keeps the process-wide state in a function-local static, built on first use, and answers
 * questions about the command line from it.
 */
#include "base/process_state.h"

namespace vorlets {

ProcessState& Process() {
  static ProcessState state;
  return state;
}

std::string CommandWord() {
  const auto& args = Process().Args;
  return args.size() > 1 ? args[1] : std::string();
}

std::string CommandArgument() {
  const auto& args = Process().Args;
  return args.size() > 2 ? args[2] : std::string();
}

bool IsUpgradeHandOff(const std::string& realname) {
  // The check for an empty target keeps an empty `realname` from matching when none is set.
  return CommandWord() == "upgrade" && !Process().UpgradeTarget.empty() &&
         realname == Process().UpgradeTarget;
}

}  // namespace vorlets
