// Entry point of the `vellix-mcp` server: the command-line arguments decide between registering
// the server with MCP clients, printing the version or the usage, an argument error, and serving
// MCP on standard input and output.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/version.hpp"
#include "vellix_mcp_core/mcp/protocol.hpp"
#include "vellix_mcp_core/mcp/register.hpp"
#include "vellix_mcp_core/mcp/tools/catalog.hpp"

namespace vellix::mcp::prebuilt {
// The catalog's compact text, written into a source of its own when this program is built
// (write_tools_list_text.cpp).
extern const std::string_view kToolsListCompact;
}  // namespace vellix::mcp::prebuilt

namespace {

std::string usage_text() {
  return fmt::format(
      "vellix-mcp {}\n"
      "\n"
      "MCP (Model Context Protocol) stdio server exposing vellix tools.\n"
      "\n"
      "USAGE:\n"
      "  vellix-mcp                run the MCP server on stdio (default)\n"
      "  vellix-mcp --register     merge an entry for this server into\n"
      "  every installed MCP client config\n"
      "  (Zudoda Desktop, Cursor, Codex)\n"
      "  vellix-mcp --register --dry-run\n"
      "  print what --register would change\n"
      "  without writing any file\n"
      "  vellix-mcp --version      print version and exit\n"
      "  vellix-mcp --help         print this help and exit\n"
      "\n"
      "DOCS:\n"
      "  {}\n",
      vellix::kVersion, vellix::kMcpDocsUrl);
}

bool any_of(const std::vector<std::string_view>& args, std::string_view a, std::string_view b = {}) {
  for (std::string_view arg : args)
    if (arg == a || (!b.empty() && arg == b)) return true;
  return false;
}

int print_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int serve() {
  vellix::mcp::tools::catalog::use_prebuilt_compact(vellix::mcp::prebuilt::kToolsListCompact);
  auto served = vellix::mcp::protocol::serve_stdio();
  if (served) return 0;
  std::fprintf(stderr, "Error: %s\n", served.error().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return serve();
  // Registration wins over every other argument; "--dry-run" anywhere sets its dry run.
  if (any_of(args, "--register")) return vellix::mcp::register_::run_register(any_of(args, "--dry-run"));
  if (any_of(args, "-V", "--version")) return print_out(fmt::format("vellix-mcp {}\n", vellix::kVersion));
  if (any_of(args, "-h", "--help")) return print_out(usage_text());
  for (std::string_view arg : args) {
    if (!arg.empty() && arg.front() == '-' && arg != "--dry-run") {
      std::fprintf(stderr, "vellix-mcp: unknown argument `%.*s` (try --help)\n", static_cast<int>(arg.size()),
                   arg.data());
      return 2;
    }
  }
  return serve();  // words, empty arguments or "--dry-run" alone are ignored
}
