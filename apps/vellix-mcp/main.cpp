// Entry point of the `vellix-mcp` server.
//
// SCAFFOLDING: until the MCP server lands, this entry answers only the version flags.
#include <cstdio>
#include <cstring>

#include "base/version.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("vellix-mcp %s\n", vellix::kVersion);
    return 0;
  }
  std::fprintf(stderr, "Error: the MCP server is not available in this build\n");
  return 1;
}
