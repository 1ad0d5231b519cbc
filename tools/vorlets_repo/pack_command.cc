#include <cstdint>
#include <cstdlib>
#include <string>

#include "args.h"
#include "base/print.h"
#include "base/text.h"
#include "commands.h"
#include "repo/pack.h"

namespace vorlets::repo {
namespace {

constexpr std::string_view kPackHelp =
    "usage: vorlets-repo pack [-o FILE] DIR\n"
    "\n"
    "Builds a package archive from DIR, which holds manifest.json,\n"
    "postinstall.sh, remove.sh and the package's files, and prints the\n"
    "archive's path and SHA-256. DIR is refused, and nothing written, when\n"
    "its manifest can't be read or names no safe package name, when a script\n"
    "is missing, not executable or doesn't start with #!, or when it holds\n"
    "anything but regular files and directories; and when the archive\n"
    "would lie inside DIR.\n"
    "\n"
    "The archive is xz (LZMA2, preset 6, blocks of 20 MiB compressed in\n"
    "parallel) over a tar whose entries are manifest.json, postinstall.sh,\n"
    "remove.sh, then the rest in byte order of their paths, owned by 0:0,\n"
    "with their permission bits and the mtime $SOURCE_DATE_EPOCH (else 0):\n"
    "the same tree always gives the same bytes.\n"
    "\n"
    "  -o, --output FILE   write FILE (default: NAME.tar.xz in the current\n"
    "                      directory, NAME from the manifest)\n";

}  // namespace

int RunPack(const Args& args) {
  std::string error;
  std::optional<ParsedArgs> p = ParseArgs(args, {{"--output", "-o"}}, &error);
  if (!p) return UsageError("pack", error);
  if (p->Help) return Help(kPackHelp);
  if (p->Operands.size() != 1) {
    return UsageError("pack",
                      p->Operands.empty() ? "missing DIR" : "one DIR only");
  }
  PackOptions opts;
  if (!p->Values[0].empty()) opts.Output = p->Values[0][0];
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
      epoch != nullptr && *epoch != '\0') {
    std::optional<uint64_t> seconds = ParseUint64(epoch);
    if (!seconds || *seconds > uint64_t{INT64_MAX}) {
      return Failed("SOURCE_DATE_EPOCH \"" + std::string(epoch) +
                    "\" is not a number of seconds");
    }
    opts.Mtime = static_cast<int64_t>(*seconds);
  }
  std::string dir = p->Operands[0];
  while (dir.size() > 1 && dir.ends_with('/')) dir.pop_back();
  Result<Packed> packed = PackDirectory(dir, opts);
  if (!packed) return Failed(packed.error().Message);
  PrintSafeLine(packed->Path + " " + packed->Sha256);
  return 0;
}

}  // namespace vorlets::repo
