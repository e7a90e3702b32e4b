#include "vellix_core/graph/impact.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace vellix::graph::impact {

namespace {

bool is_plain_shell_word(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return text::is_ascii_alphanumeric(c) || c == '_' || c == ':' || c == '.' || c == '/' || c == '-';
  });
}

// Single quotes keep every byte literal; a quote inside is closed, escaped and reopened.
std::string shell_quote(std::string_view s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

}  // namespace

std::string test_command_for_id(std::string_view test_id) {
  const std::size_t sep = test_id.rfind("::");
  const std::string_view name = sep == std::string_view::npos ? test_id : test_id.substr(sep + 2);
  std::string command = "cargo test --workspace -- ";
  if (is_plain_shell_word(name))
    command += name;
  else
    command += shell_quote(name);
  return command;
}

}  // namespace vellix::graph::impact
