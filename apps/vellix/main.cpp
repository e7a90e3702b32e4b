// Entry point of the `vellix` command-line tool. All work runs on the "vellix-cli" worker
// thread (see commands/dispatch.hpp); its exit status comes back here, and only here does the
// process end, after both streams are flushed.
#include <iostream>
#include <string>
#include <vector>

#include "vellix_core/commands/dispatch.hpp"

int main(int argc, char** argv) {
  // Both streams are buffered (stderr too) and flushed once, below.
  std::ios::sync_with_stdio(false);
  std::cerr.unsetf(std::ios::unitbuf);
  vellix::commands::report_aborts_as_fatal();
  const std::vector<std::string> args(argv, argv + argc);
  vellix::commands::Io io{
      .out = std::cout, .err = std::cerr, .process_ends_after = true, .err_is_process_stderr = true};
  const int status = vellix::commands::run_main(args, io);
  std::cout.flush();
  std::cerr.flush();
  return status;
}
