// Entry point of the `vellix` command-line tool: parses the command line and prints what the
// parser returns for help, version and usage errors.
//
// SCAFFOLDING: the command dispatcher (run_cli on a worker thread, the workspace root and the
// handlers) replaces the "not available" branch below.
#include <cstdio>
#include <string>
#include <vector>

#include "vellix_core/cli/cli.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  auto parsed = vellix::cli::parse_cli(args);
  if (!parsed.ok()) {
    const auto& exit = parsed.error();
    std::FILE* out = exit.stream == vellix::cli::parser::Stream::Stdout ? stdout : stderr;
    std::fwrite(exit.text.data(), 1, exit.text.size(), out);
    std::fflush(out);
    return exit.status;
  }
  // SCAFFOLDING until the dispatcher lands: no command handler exists yet.
  const auto name = parsed.value().command.name();
  std::fprintf(stderr, "Error: %.*s is not available in this build\n",
               static_cast<int>(name.size()), name.data());
  return 1;
}
