// A build step of `vellix-mcp`: writes the C++ source that holds the tool catalog's compact text,
// as the catalog writes it, so that the server can answer `tools/list` without building the
// descriptors and writing them out at every start.
//
// Usage: vellix-mcp-tools-list-text OUTPUT.cpp. The file is replaced only when its text changes,
// so an unchanged catalog compiles nothing again.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/os/fs.hpp"
#include "vellix_mcp_core/mcp/tools/catalog.hpp"

namespace {

// `text` as a sequence of adjacent string literals, a line each of about 100 source bytes.
// Printable ASCII stays as it is, apart from the quote and the backslash; every other byte is a
// three-digit octal escape, which (unlike a hex escape) cannot run on into the digit after it.
std::string literal_lines(std::string_view text) {
  std::string out;
  std::string line = "    \"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      line.push_back('\\');
      line.push_back(c);
    } else if (byte >= 0x20 && byte < 0x7f) {
      line.push_back(c);
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      line.append(escape);
    }
    if (line.size() >= 100) {
      out.append(line).append("\"\n");
      line = "    \"";
    }
  }
  out.append(line).append("\"");
  return out;
}

std::string source_text(std::string_view catalog) {
  std::string out =
      "// Written by vellix-mcp-tools-list-text when vellix-mcp is built; do not edit.\n"
      "// The tool catalog in compact JSON, as vellix::mcp::tools::catalog writes it.\n"
      "#include <string_view>\n"
      "\n"
      "namespace vellix::mcp::prebuilt {\n"
      "\n"
      "extern const std::string_view kToolsListCompact;\n"
      "\n"
      "namespace {\n"
      "constexpr char kText[] =\n";
  out.append(literal_lines(catalog)).append(";\n");
  out.append(
      "}  // namespace\n"
      "\n"
      "const std::string_view kToolsListCompact(kText, sizeof kText - 1);\n"
      "\n"
      "}  // namespace vellix::mcp::prebuilt\n");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vellix-mcp-tools-list-text OUTPUT.cpp\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::string text = source_text(vellix::mcp::tools::catalog::list_tools_compact());
  if (auto old = vellix::os::read_file(path, text.size() + 1); old.ok() && old.value() == text) return 0;
  if (auto written = vellix::os::write_atomic(path, text); !written.ok()) {
    std::fprintf(stderr, "vellix-mcp-tools-list-text: cannot write %s: %s\n", path.c_str(),
                 written.error().message.c_str());
    return 1;
  }
  return 0;
}
