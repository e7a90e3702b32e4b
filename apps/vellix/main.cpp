// Entry point of the `vellix` command-line tool.
//
// SCAFFOLDING: until the command-line grammar and dispatcher land, this entry answers only the
// version flags and says that nothing else is available; the dispatcher replaces it.
#include <cstdio>
#include <cstring>

#include "vellix_core/version.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("vellix %s\n", vellix::kVersion);
    return 0;
  }
  std::fprintf(stderr, "Error: the command line is not available in this build\n");
  return 2;
}
