/*
 * Runs the query on the fixed paths, the working directory (or the error from finding it) and the
 * standard streams, and exits with its status unless standard output failed.
 */
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <iostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "query/query_tool.h"

namespace {

vorlets::Result<std::string> WorkingDirectory() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) {
    return vorlets::SysFail("getcwd", errno);
  }
  return std::string(buf);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const int status = vorlets::RunQuery(
      args, vorlets::FixedPaths(), WorkingDirectory(), std::cout, std::cerr);
  // Buffered output may fail only at this flush, so the stream is tested after it.
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "vorlets-query: write error on standard output\n";
    return 2;
  }
  return status;
}
