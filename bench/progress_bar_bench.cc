// Cost of feeding the download bar: one Add per chunk as the download copy
// does, drawing at every add, with the drawings written to /dev/null.
// Run inside the sandbox: progress_bar_bench [chunks] [chunk_bytes]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/print.h"
#include "base/progress_bar.h"
#include "base/write_full.h"

int main(int argc, char** argv) {
  long chunks = argc > 1 ? std::atol(argv[1]) : 1000000;
  long chunk = argc > 2 ? std::atol(argv[2]) : 16384;
  int null_fd = ::open("/dev/null", O_WRONLY);
  if (null_fd < 0) return 1;
  vorlets::BarIo io;
  io.Write = [null_fd](std::string_view s) -> vorlets::Result<void> {
    if (!vorlets::WriteFull(null_fd, s, "/dev/null"))
      return vorlets::Fail("write failed");
    return {};
  };
  for (int64_t maximum : {static_cast<int64_t>(chunks) * chunk, int64_t{-1}}) {
    vorlets::ProgressBar bar(vorlets::DownloadBarConfig("example.org"), maximum,
                             io);
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < chunks; ++i) {
      if (!bar.Add(chunk)) return 1;
    }
    double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    std::printf("%s: %ld adds of %ld B in %.3f s, %.0f ns per add\n",
                maximum < 0 ? "open-ended" : "declared length", chunks, chunk,
                secs, secs * 1e9 / static_cast<double>(chunks));
  }
  ::close(null_fd);
  return 0;
}
