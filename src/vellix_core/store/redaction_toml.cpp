// redaction — the reader of a workspace's rules in `vellix.toml` (see redaction.hpp).
#include <fmt/format.h>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/toml/toml.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"
#include "vellix_core/store/redaction.hpp"

namespace vellix::redaction {

namespace {

// A parse error on one line: its message and, when known, where it is.
std::string one_line_toml_error(const toml::TomlReadError& e) {
  // Without a known place the bare message is used, so no made-up line or column is shown.
  if (auto place = e.place()) return fmt::format("{} at line {} column {}", e.message, place->line, place->column);
  return e.message;
}

// A missing key, a value that is not a string and an empty string all give nullopt, so the caller
// can treat them as one case.
std::optional<std::string> non_empty_string(const toml::Node& table, std::string_view key) {
  const toml::Node* node = table.get(key);
  if (node == nullptr) return std::nullopt;
  auto text = node->as_string();
  if (!text || text->empty()) return std::nullopt;
  return std::string(*text);
}

}  // namespace

// Rules are optional: a workspace without the file, or without the patterns key, gives an empty
// result and no problem. Failures come back as texts in `problems`, not as an error.
WorkspaceRules load_workspace_rules(const std::string& workspace) {
  WorkspaceRules out;
  const std::string path = os::join_path(workspace, "vellix.toml");
  if (!os::exists(path)) return out;
  auto text = os::read_file(path, manage::registry_io::kMaxWorkspaceConfigBytes);
  if (!text.ok()) {
    out.problems.push_back(fmt::format("cannot read redaction rules from {}: {}", path, text.error().message));
    return out;
  }
  auto doc = toml::parse(text.value());
  if (!doc.ok()) {
    out.problems.push_back(
        fmt::format("cannot read redaction rules from {}: {}", path, one_line_toml_error(doc.error())));
    return out;
  }
  // Each level is checked to be a table before the next key is looked up. With `indexing = 3` the
  // chain ends in null and reads as no patterns at all.
  const toml::Node* indexing = doc->root().get("indexing");
  const toml::Node* section = indexing != nullptr && indexing->is_table() ? indexing->get("redaction") : nullptr;
  const toml::Node* patterns = section != nullptr && section->is_table() ? section->get("patterns") : nullptr;
  if (patterns == nullptr) return out;
  if (!patterns->is_array()) {
    out.problems.push_back(fmt::format("`indexing.redaction.patterns` in {} is not an array", path));
    return out;
  }
  // Counts malformed items too, so the number in a message is the item's place in the array, from
  // 1. If the second of three is bad, the message says rule 2, and 1 and 3 still load.
  size_t position = 0;
  for (const toml::Node* item : patterns->items()) {
    ++position;
    std::optional<std::string> name = item->is_table() ? non_empty_string(*item, "name") : std::nullopt;
    std::optional<std::string> regex = item->is_table() ? non_empty_string(*item, "regex") : std::nullopt;
    if (!name || !regex) {
      out.problems.push_back(fmt::format(
          "redaction rule {} in {} is malformed: `name` and `regex` must be non-empty strings", position, path));
      continue;
    }
    RedactionRule rule{std::move(*name), std::move(*regex)};
    // `item` is a table here, since any other kind has neither name nor regex and was passed over
    // above. An empty replacement is kept, unlike an empty name or regex.
    if (const toml::Node* replacement = item->get("replacement")) {
      if (auto text = replacement->as_string()) rule.replacement = std::string(*text);
    }
    out.rules.push_back(std::move(rule));
  }
  return out;
}

}  // namespace vellix::redaction
