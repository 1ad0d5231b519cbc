#include "cli/dispatch.h"

#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/print.h"
#include "cli/end_run.h"
#include "cli/install_command.h"
#include "cli/list_command.h"
#include "cli/remove_command.h"
#include "cli/serve_command.h"
#include "cli/sync_command.h"
#include "cli/upgrade_command.h"

namespace vorlets {
namespace {

// Each entry returns how its command ended, or a failure that ends the run.
using Arg = std::optional<std::string>;
CommandResult listEntry(const Paths& p, const Arg&) { return RunList(p); }
CommandResult syncEntry(const Paths& p, const Arg& arg) {
  return RunSync(p, arg);
}
CommandResult serveEntry(const Paths& p, const Arg& arg) {
  return RunServe(p, *arg);
}
CommandResult removeEntry(const Paths& p, const Arg& arg) {
  return RunRemove(p, *arg);
}
CommandResult installEntry(const Paths& p, const Arg& arg) {
  return RunInstall(p, *arg);
}
CommandResult upgradeEntry(const Paths& p, const Arg& arg) {
  return RunUpgrade(p, *arg);
}

struct Command {
  std::string_view Name;
  bool NeedsRoot;
  std::string_view Usage;  // empty: the argument is optional or unused
  CommandResult (*Run)(const Paths& paths, const Arg& arg);
};

constexpr Command kCommands[] = {
    {"list", false, "", &listEntry},
    {"sync", true, "", &syncEntry},
    {"serve", true,
     "usage: vorlets serve <option>\navaiable options: init, stop",
     &serveEntry},
    {"remove", true, "usage: vorlets remove <package-name>", &removeEntry},
    {"install", true, "usage: vorlets install <name>", &installEntry},
    {"upgrade", true, "usage: vorlets upgrade <realname>", &upgradeEntry},
};

// A refusal of the dispatcher's own ends the run as a failure.
constexpr int kRefused = 1;

}  // namespace

int Dispatch(const std::vector<std::string>& args, const Paths& paths) {
  if (args.size() < 2) {
    PrintLine("invalid syntax");
    return kRefused;
  }
  const std::string& word = args[1];
  const Command* command = nullptr;
  for (const Command& c : kCommands) {
    if (c.Name == word) command = &c;
  }
  if (command == nullptr) {
    Print(" " + word + " it's not a command\n");
    return kRefused;
  }
  // Only the real user ID counts: a set-user-ID executable run by an
  // ordinary user is refused.
  if (command->NeedsRoot && getuid() != 0) {
    PrintLine("please, run as root");
    return kRefused;
  }
  std::optional<std::string> arg;
  if (args.size() > 2) arg = args[2];
  if (!command->Usage.empty() && !arg) {
    PrintLine(command->Usage);
    return kRefused;
  }
  // The command's handles and lock are closed by now: a run that its
  // failure ends is ended here.
  CommandResult r = command->Run(paths, arg);
  if (!r) {
    EndRun(r.error());
    return kRefused;  // a failure that ends nothing is still one
  }
  return ExitStatusOf(*r);
}

}  // namespace vorlets
