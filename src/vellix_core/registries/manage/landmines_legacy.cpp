// manage::landmines — the reader of design/landmines.md (third file of the module; see landmines.hpp).
//
// The file is a list of "### " sections, each with optional bold-key lines: "**file:**" lines
// naming paths, and "**symptom:**" or "**fix:**" lines of which the first with a value is the
// summary. Rules are tested on the untrimmed line and the first that matches applies.
#include <utility>

#include "base/text.hpp"
#include "vellix_core/registries/manage/landmines.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::manage::landmines {

namespace {

constexpr std::string_view kHeading = "### ";
constexpr std::string_view kFileKey = "**file:**";

std::string_view strip_backticks(std::string_view s) {
  while (!s.empty() && s.front() == '`') s.remove_prefix(1);
  while (!s.empty() && s.back() == '`') s.remove_suffix(1);
  return s;
}

// The paths of a file line: the text after the first key, up to a second key or the end.
void append_file_pieces(std::string_view line, size_t key_at, std::vector<std::string>& files) {
  std::string_view rest = line.substr(key_at + kFileKey.size());
  if (size_t again = rest.find(kFileKey); again != std::string_view::npos) rest = rest.substr(0, again);
  rest = strip_backticks(text::trim(rest));
  while (true) {
    size_t comma = rest.find(',');
    std::string_view piece = text::trim(rest.substr(0, comma));
    if (!piece.empty()) files.emplace_back(strip_backticks(piece));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

// The value of a symptom or fix line: after the line's last "**", without leading colons.
std::string_view summary_value(std::string_view line) {
  std::string_view v = text::trim(line.substr(line.rfind("**") + 2));
  while (!v.empty() && v.front() == ':') v.remove_prefix(1);
  return text::trim(v);
}

struct Section {
  std::string title;
  std::vector<std::string> files;
  std::string summary;
};

void finish(Section& current, std::vector<LegacyLandmine>& out) {
  if (!current.title.empty())
    out.push_back({std::move(current.title), std::move(current.files), std::move(current.summary)});
  current = Section{};
}

}  // namespace

std::vector<LegacyLandmine> parse_legacy_landmines_text(std::string_view text) {
  std::vector<LegacyLandmine> out;
  Section current;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (line.starts_with(kHeading)) {
      finish(current, out);
      current.title = std::string(text::trim(line.substr(kHeading.size())));
    } else if (size_t key = line.find(kFileKey); key != std::string_view::npos) {
      append_file_pieces(line, key, current.files);
    } else if (!current.summary.empty()) {
      continue;
    } else if (line.find("**symptom:**") != std::string_view::npos || line.find("**fix:**") != std::string_view::npos) {
      current.summary = std::string(summary_value(line));
    }
  }
  finish(current, out);
  return out;
}

std::vector<LegacyLandmine> parse_legacy_landmines(const std::filesystem::path& root) {
  auto text = registry_io::read_legacy_text(root, kLegacyMarkdownFile);
  if (!text.ok() || !text->has_value()) return {};
  return parse_legacy_landmines_text(**text);
}

}  // namespace vellix::manage::landmines
