#include "cli/dispatch.h"

#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "cli/install_command.h"
#include "cli/serve_command.h"
#include "cli/upgrade_command.h"
#include "pkg/index_sync.h"
#include "store/installed_registry.h"
#include "pkg/remover.h"
#include "base/print.h"
#include "base/process_state.h"

namespace vorlets {
namespace {

void ListEntry(const std::optional<std::string>&) { (void)RunList(); }
void SyncEntry(const std::optional<std::string>& arg) { RunSync(arg); }
void ServeEntry(const std::optional<std::string>& arg) { RunServe(*arg); }
void RemoveEntry(const std::optional<std::string>& arg) { RunRemove(*arg); }
void InstallEntry(const std::optional<std::string>& arg) { RunInstall(*arg); }
void UpgradeEntry(const std::optional<std::string>& arg) { RunUpgrade(*arg); }

struct Command {
  std::string_view Name;
  bool NeedsRoot;
  std::string_view Usage;  // empty: the argument is optional or unused
  void (*Run)(const std::optional<std::string>& arg);
};

constexpr Command kCommands[] = {
    {"list", false, "", &ListEntry},
    {"sync", true, "", &SyncEntry},
    {"serve", true, "usage: vorlets serve <option>\navaiable options: init, stop",
     &ServeEntry},
    {"remove", true, "usage: vorlets remove <package-name>", &RemoveEntry},
    {"install", true, "usage: vorlets install <name>", &InstallEntry},
    {"upgrade", true, "usage: vorlets upgrade <realname>", &UpgradeEntry},
};

}  // namespace

int Dispatch() {
  const auto& args = Process().Args;
  if (args.size() < 2) {
    PrintLine("invalid syntax");
    return 0;
  }
  const std::string& word = args[1];
  const Command* command = nullptr;
  for (const Command& c : kCommands) {
    if (c.Name == word) command = &c;
  }
  if (command == nullptr) {
    Print(" " + word + " it's not a command\n");
    return 0;
  }
  // Only the real user ID counts: a set-user-ID executable run by an
  // ordinary user is refused.
  if (command->NeedsRoot && getuid() != 0) {
    PrintLine("please, run as root");
    return 0;
  }
  std::optional<std::string> arg;
  if (args.size() > 2) arg = args[2];
  if (!command->Usage.empty() && !arg) {
    PrintLine(command->Usage);
    return 0;
  }
  command->Run(arg);
  return 0;
}

}  // namespace vorlets
