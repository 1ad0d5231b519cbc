#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "args.h"
#include "base/print.h"
#include "base/progress_bar.h"
#include "base/text.h"
#include "base/write_full.h"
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

// A pack shows that it is at work on standard error when that is a
// terminal and the pack has taken this long: small packs stay silent. The
// compression runs in threads that finish their blocks together, so what
// is shown is the time gone by, not a share done.
constexpr std::chrono::seconds kQuietFor{2};

// From kQuietFor on, the open-ended bar "Packing DIR ..." (a turning
// spinner and the elapsed time, redrawn by its own ticker) on standard
// error, blanked when the pack ends (the object goes away).
class PackProgress {
 public:
  explicit PackProgress(std::string dir)
      : waiter_([this, dir] {
          std::unique_lock lock(mutex_);
          if (wake_.wait_for(lock, kQuietFor, [this] { return done_; })) return;
          BarIo io;
          io.Write = [](std::string_view bytes) {
            return WriteFull(STDERR_FILENO, bytes, "/dev/stderr");
          };
          BarConfig config = InstallBarConfig("Packing " + dir + " ...");
          config.ClearOnFinish = true;
          bar_ = std::make_unique<ProgressBar>(config, -1, io);
          (void)bar_->Add(1);
        }) {}
  ~PackProgress() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    waiter_.join();
    if (bar_) (void)bar_->Finish();
  }
  PackProgress(const PackProgress&) = delete;
  PackProgress& operator=(const PackProgress&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::unique_ptr<ProgressBar> bar_;
  std::thread waiter_;  // last: it starts once the rest is made
};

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
  std::unique_ptr<PackProgress> progress;
  if (::isatty(STDERR_FILENO) == 1)
    progress = std::make_unique<PackProgress>(dir);
  Result<Packed> packed = PackDirectory(dir, opts);
  progress.reset();
  if (!packed) return Failed(packed.error().Message);
  PrintSafeLine(packed->Path + " " + packed->Sha256);
  return 0;
}

}  // namespace vorlets::repo
