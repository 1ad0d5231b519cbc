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

// Each entry returns only a failure that ends the run; `list`'s own failure
// is ignored.
using Arg = std::optional<std::string>;
Result<void> listEntry(const Paths& p, const Arg&) {
  (void)RunList(p);
  return {};
}
Result<void> syncEntry(const Paths& p, const Arg& arg) {
  return RunSync(p, arg);
}
Result<void> serveEntry(const Paths& p, const Arg& arg) {
  return RunServe(p, *arg);
}
Result<void> removeEntry(const Paths& p, const Arg& arg) {
  return RunRemove(p, *arg);
}
Result<void> installEntry(const Paths& p, const Arg& arg) {
  return RunInstall(p, *arg);
}
Result<void> upgradeEntry(const Paths& p, const Arg& arg) {
  return RunUpgrade(p, *arg);
}

struct Command {
  std::string_view Name;
  bool NeedsRoot;
  std::string_view Usage;  // empty: the argument is optional or unused
  Result<void> (*Run)(const Paths& paths, const Arg& arg);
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

}  // namespace

int Dispatch(const std::vector<std::string>& args, const Paths& paths) {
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
  // The command's handles and lock are closed by now: a run that its
  // failure ends is ended here.
  if (Result<void> r = command->Run(paths, arg); !r) EndRun(r.error());
  return 0;
}

}  // namespace vorlets
