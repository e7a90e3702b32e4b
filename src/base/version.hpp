// The program version shared by both programs.
#pragma once

namespace vellix {
inline constexpr const char* kVersion = VELLIX_VERSION;
// The documentation page of the MCP server, named in `vellix-mcp --help`.
inline constexpr const char* kMcpDocsUrl = "https://vellix.dev/docs#mcp";
}  // namespace vellix
