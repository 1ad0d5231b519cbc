// vorlets-repo: the publishing side of vorlets. Builds package archives,
// package indexes and their signatures for a mirror.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/print.h"
#include "commands.h"

namespace vorlets::repo {
namespace {

// One command: Run gets the arguments after the name, and its return value becomes the exit status
// of the process.
struct Subcommand {
  std::string_view Name;
  int (*Run)(const Args&);
};

// A new command needs a row here and its lines in kHelp, which nothing keeps in step. Names must
// match whole: "rem" doesn't find "remove".
constexpr Subcommand kSubcommands[] = {
    {"pack", &RunPack},   {"add", &RunAdd},       {"remove", &RunRemove},
    {"check", &RunCheck}, {"keygen", &RunKeygen}, {"sign", &RunSign},
};

constexpr std::string_view kHelp =
    "usage: vorlets-repo COMMAND [OPTION]... [ARGUMENT]...\n"
    "\n"
    "Builds package archives, package indexes and index signatures for a\n"
    "vorlets mirror.\n"
    "\n"
    "Commands:\n"
    "  pack [-o FILE] DIR          build a package archive from DIR\n"
    "  add [--mirror URL]... [--name NAME] INDEX.db ARCHIVE...\n"
    "                              add or replace the archives' index rows\n"
    "  remove INDEX.db REALNAME... drop index rows\n"
    "  check [--pool DIR] [--key NAME.pub] INDEX.db\n"
    "                              list the index's problems\n"
    "  keygen NAME                 write the key pair NAME.key, NAME.pub\n"
    "  sign --key NAME.key [--valid-for DURATION] INDEX.db\n"
    "                              write the signature INDEX.db.sig\n"
    "\n"
    "  --help                      show this text (COMMAND --help: the\n"
    "                              command's own)\n"
    "  --version                   show the version\n"
    "\n"
    "Exit status: 0 done, 1 failed (the reason on standard error), 2 usage\n"
    "error.\n";

// Looks at the first argument only: "--help add" shows the general text, while "add --help" goes
// to RunAdd, which shows its own.
int Main(const std::vector<std::string>& args) {
  if (args.empty()) {
    // Without arguments the same text is an error message, so it goes to standard error with
    // status 2.
    ToStderr(kHelp);
    return 2;
  }
  const std::string& cmd = args[0];
  if (cmd == "--help" || cmd == "-h") return Help(kHelp);
  // The literals are joined at compile time, so VORLETS_VERSION must expand to a string literal.
  if (cmd == "--version") return Help("vorlets-repo " VORLETS_VERSION "\n");
  for (const Subcommand& s : kSubcommands) {
    if (cmd == s.Name) return s.Run(Args(args.begin() + 1, args.end()));
  }
  ToStderr("vorlets-repo: unknown command \"" + cmd +
           "\" (see vorlets-repo --help)\n");
  return 2;
}

}  // namespace
}  // namespace vorlets::repo

int main(int argc, char** argv) {
  // Without a stdio buffer, text printed through stdout isn't held back behind writes made
  // straight to the descriptors. setvbuf has to precede any other use of the stream.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  return vorlets::repo::Main(std::vector<std::string>(argv + 1, argv + argc));
}
