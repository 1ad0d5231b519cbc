/*
 * The command-line side of index editing and checking: each command parses its arguments, hands
 * the work to the repo functions and turns their Result into an exit status. Wrong usage returns 2
 * before the index is touched, and a failed call returns 1 with that call's message. Values is
 * indexed by an option's place in the table passed to ParseArgs, so reordering a table means
 * changing the numbers below it.
 */
#include <string>

#include "args.h"
#include "base/print.h"
#include "base/utc_time.h"
#include "commands.h"
#include "repo/index_build.h"
#include "repo/index_check.h"

namespace vorlets::repo {
namespace {

constexpr std::string_view kAddHelp =
    "usage: vorlets-repo add [--mirror URL]... [--name NAME] INDEX.db "
    "ARCHIVE...\n"
    "\n"
    "Adds one row per package archive to INDEX.db, replacing the row of the\n"
    "same realname; creates INDEX.db when it is missing. The row comes from\n"
    "the archive's manifest (realname, version, description, dependencies,\n"
    "family, serial), its SHA-256, and its download URLs: each mirror base\n"
    "URL + \"/\" + the archive's file name. The index is changed on a copy\n"
    "renamed over it, so readers never see half an index.\n"
    "\n"
    "  --mirror URL   a base URL the archives are served under (at least\n"
    "                 one; several make a mirror list, tried in order)\n"
    "  --name NAME    the plain name users install by (default: the\n"
    "                 family)\n";

constexpr std::string_view kRemoveHelp =
    "usage: vorlets-repo remove INDEX.db REALNAME...\n"
    "\n"
    "Drops the rows of the given realnames from INDEX.db. A realname that\n"
    "the index doesn't hold is an error and leaves the index unchanged.\n";

// Both option blocks describe extra checks: without --pool and --key, RunCheck looks at the index
// alone.
constexpr std::string_view kCheckHelp =
    "usage: vorlets-repo check [--pool DIR] [--key NAME.pub] INDEX.db\n"
    "\n"
    "Lists every problem of INDEX.db on standard output, one per line, and\n"
    "exits with status 1 when there is any: a dependency that names no\n"
    "realname of the index, a dependency cycle, two rows of one family with\n"
    "the same serial, a hash that is not 64 lowercase hexadecimal\n"
    "characters, a mirrors text the client can't parse, a column the client\n"
    "can't read, a realname held by several rows.\n"
    "\n"
    "  --pool DIR       also check each row's archive, DIR/ + the file name\n"
    "                   of its first URL: missing, a SHA-256 that differs,\n"
    "                   or an archive that doesn't decode whole (xz,\n"
    "                   tar, manifest)\n"
    "  --key NAME.pub   also check what clients trusting that key refuse:\n"
    "                   INDEX.db.sig missing or not verifying INDEX.db\n"
    "                   (stale), and an index that has expired or expires\n"
    "                   within a day\n";

}  // namespace

// Builds the rows of all archives first and changes the index in a single call at the end. If the
// third of five archives fails, the command stops there and AddIndexRows is never reached.
int RunAdd(const Args& args) {
  std::string error;
  std::optional<ParsedArgs> p =
      ParseArgs(args, {{"--mirror", "", true}, {"--name", ""}}, &error);
  if (!p) return UsageError("add", error);
  if (p->Help) return Help(kAddHelp);
  if (p->Operands.size() < 2) {
    return UsageError("add", "needs INDEX.db and at least one ARCHIVE");
  }
  // ParseArgs has no notion of a required option, so a missing --mirror is caught here. With
  // "--mirror A --mirror B", Values[0] is {A, B}, and every archive's row gets both in that order.
  if (p->Values[0].empty()) return UsageError("add", "needs --mirror URL");
  // One name serves all the archives of the call. It stays unset without --name, so IndexRowFor
  // can tell "not given" from an empty name.
  std::optional<std::string> name;
  if (!p->Values[1].empty()) name = p->Values[1][0];
  std::vector<IndexRow> rows;
  for (size_t i = 1; i < p->Operands.size(); ++i) {
    Result<IndexRow> row = IndexRowFor(p->Operands[i], p->Values[0], name);
    if (!row) return Failed(row.error().Message);
    rows.push_back(std::move(*row));
  }
  if (Result<void> r = AddIndexRows(p->Operands[0], rows); !r) {
    return Failed(r.error().Message);
  }
  return 0;
}

// Passes all realnames on in one call, not one by one, so that the rule in the help text, an
// unknown realname leaves the index unchanged, can hold for the whole list.
int RunRemove(const Args& args) {
  std::string error;
  std::optional<ParsedArgs> p = ParseArgs(args, {}, &error);
  if (!p) return UsageError("remove", error);
  if (p->Help) return Help(kRemoveHelp);
  if (p->Operands.size() < 2) {
    return UsageError("remove", "needs INDEX.db and at least one REALNAME");
  }
  // Operand 0 is the index: "remove i.db a b" gives {a, b}. The size check above keeps this range
  // from being empty.
  std::vector<std::string> realnames(p->Operands.begin() + 1,
                                     p->Operands.end());
  if (Result<void> r = RemoveIndexRows(p->Operands[0], realnames); !r) {
    return Failed(r.error().Message);
  }
  return 0;
}

// Collects the findings of both checks before printing any, so standard output holds either the
// full list or nothing. Status 1 covers two cases: problems listed on standard output, or a check
// that couldn't be carried out, with its reason on standard error.
int RunCheck(const Args& args) {
  std::string error;
  std::optional<ParsedArgs> p =
      ParseArgs(args, {{"--pool", ""}, {"--key", ""}}, &error);
  if (!p) return UsageError("check", error);
  if (p->Help) return Help(kCheckHelp);
  if (p->Operands.size() != 1) {
    return UsageError("check", p->Operands.empty() ? "missing INDEX.db"
                                                   : "one INDEX.db only");
  }
  std::optional<std::string> pool;
  if (!p->Values[0].empty()) pool = p->Values[0][0];
  Result<std::vector<std::string>> problems = CheckIndex(p->Operands[0], pool);
  if (!problems) return Failed(problems.error().Message);
  if (!p->Values[1].empty()) {
    // Runs only with --key. Its findings go after those of CheckIndex, and the current time is
    // passed in for judging the expiry.
    Result<std::vector<std::string>> signature =
        CheckIndexSignature(p->Operands[0], p->Values[1][0], UtcNow());
    if (!signature) return Failed(signature.error().Message);
    problems->insert(problems->end(), signature->begin(), signature->end());
  }
  for (const std::string& line : *problems) PrintSafeLine(line);
  return problems->empty() ? 0 : 1;
}

}  // namespace vorlets::repo
