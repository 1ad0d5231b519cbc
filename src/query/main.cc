#include <unistd.h>

#include <cerrno>
#include <climits>
#include <iostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "query/query_tool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  vorlets::Result<std::string> cwd = vorlets::Fail("");
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) != nullptr) {
    cwd = std::string(buf);
  } else {
    cwd = vorlets::SysFail("getcwd", errno);
  }
  int status =
      vorlets::RunQuery(args, vorlets::FixedPaths(), cwd, std::cout, std::cerr);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "vorlets-query: write error on standard output\n";
    return 2;
  }
  return status;
}
