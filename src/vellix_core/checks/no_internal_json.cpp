#include "vellix_core/checks/no_internal_json.hpp"

#include <fmt/format.h>
#include <string.h>

#include <algorithm>
#include <array>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/walk.hpp"
#include "base/substring_set.hpp"
#include "base/text.hpp"
#include "base/text_lines.hpp"

namespace vellix::check::no_internal_json {

namespace {

constexpr std::array<std::string_view, 4> kTestRegionMarkers = {"#[cfg(test)]", "#[test]", "mod tests",
                                                                "pub mod tests"};

// The texts of an array value, normalised; anything but an array reads as no texts.
std::vector<std::string> text_list(const toml::Node* table, std::string_view key) {
  std::vector<std::string> out;
  const toml::Node* value = table->get(key);
  if (value == nullptr || value->kind() != toml::Kind::Array) return out;
  for (const toml::Node* item : value->items()) {
    const std::optional<std::string_view> text = item->as_string();
    if (!text) continue;
    std::string entry(text::trim(*text));
    if (entry.empty()) continue;
    std::replace(entry.begin(), entry.end(), '\\', '/');
    out.push_back(std::move(entry));
  }
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  // memmem: the prefilter runs over every byte of every scanned file.
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

bool opens_test_region(std::string_view line) {
  const std::string_view rest = text::trim_start(line);
  return std::any_of(kTestRegionMarkers.begin(), kTestRegionMarkers.end(),
                     [&](std::string_view marker) { return rest.starts_with(marker); });
}

// Finds the lines of one file with every pattern; `any` answers first whether a line holds one
// at all, so a line costs one pass however many patterns are configured.
class SourceScanner {
 public:
  explicit SourceScanner(const std::vector<std::string>& patterns) : patterns_(patterns), any_(patterns) {}

  void scan(std::string_view display_path, std::string_view text, std::vector<InternalJsonFinding>& out) const {
    if (!contains(text, kJsonPathPrefix)) return;
    // A test region is closed only by a lone "}" in the first column; nested or indented braces
    // leave it open, and a second marker inside only deepens it until that line.
    uint64_t test_depth = 0;
    text::for_each_line(text, [&](std::string_view line, uint64_t number) {
      if (opens_test_region(line)) {
        ++test_depth;
        return;
      }
      if (test_depth > 0) {
        if (line == "}") test_depth = 0;
        return;
      }
      if (!any_.contains_any(line)) return;
      for (const std::string& pattern : patterns_) {
        if (line.find(pattern) == std::string_view::npos) continue;
        out.push_back({std::string(display_path), number, std::string(text::trim(line)), pattern});
      }
    });
  }

 private:
  const std::vector<std::string>& patterns_;
  substring_set::SubstringSet any_;
};

// The scan path as confine() joined it, relative to the root ("" for the root itself).
std::string joined_relative(const std::string& root, const std::string& joined) {
  std::string rel;
  if (!os::relative_to(joined, root, rel)) return joined;
  return rel;
}

void scan_file(const std::string& root, const std::string& disk_path, const std::string& relative_path,
               const NoInternalJsonConfig& config, const SourceScanner& scanner,
               std::vector<InternalJsonFinding>& out) {
  if (passed_over(relative_path, config.boundary_files)) return;
  auto content = os::read_file(disk_path, kMaxSourceBytes);
  if (!content.ok()) return;
  // A file that is not valid text is passed over like an unreadable one; only a file that names
  // the library can yield anything, so the validation is left until after that test.
  if (!contains(*content, kJsonPathPrefix) || !text::is_valid_utf8(*content)) return;
  scanner.scan(os::join_path(root, relative_path), *content, out);
}

}  // namespace

const std::vector<std::string>& default_forbidden_patterns() {
  static const std::vector<std::string> patterns = {"serde_json::to_vec", "serde_json::from_slice",
                                                    "serde_json::to_string", "serde_json::from_str"};
  return patterns;
}

NoInternalJsonConfig config_from_toml(const toml::Document& document) {
  NoInternalJsonConfig config;
  const toml::Node* validators = document.root().get("validators");
  const toml::Node* table =
      validators != nullptr && validators->is_table() ? validators->get("no_internal_json") : nullptr;
  if (table != nullptr && table->is_table()) {
    config.scanned_paths = text_list(table, "scanned_paths");
    config.boundary_files = text_list(table, "boundary_files");
    config.forbidden_patterns = text_list(table, "forbidden_patterns");
  }
  if (config.forbidden_patterns.empty()) config.forbidden_patterns = default_forbidden_patterns();
  return config;
}

Result<NoInternalJsonConfig, std::string> load_config(const std::string& root) {
  const std::string path = os::join_path(root, kConfigFile);
  if (!os::stat(path, /*follow_symlinks=*/true).ok()) {
    NoInternalJsonConfig config;
    config.forbidden_patterns = default_forbidden_patterns();
    return config;
  }
  auto text = os::read_file(path, kMaxConfigBytes);
  if (!text.ok()) return Err(fmt::format("failed to read {}: {}", path, text.error().message));
  if (!text::is_valid_utf8(*text))
    return Err(fmt::format("failed to read {}: stream did not contain valid UTF-8", path));
  auto document = toml::parse(*text);
  if (!document.ok()) {
    std::string message = document.error().to_string();
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return Err(fmt::format("failed to parse {}: {}", path, message));
  }
  return config_from_toml(*document);
}

bool passed_over(std::string_view relative_path, const std::vector<std::string>& boundary_files) {
  for (const std::string& suffix : boundary_files)
    if (relative_path.ends_with(suffix)) return true;
  return relative_path.find("/tests/") != std::string_view::npos || relative_path.ends_with("_test.rs") ||
         relative_path.ends_with("/test.rs") || relative_path.find("/benches/") != std::string_view::npos;
}

void scan_source_text(std::string_view display_path, std::string_view text, const std::vector<std::string>& patterns,
                      std::vector<InternalJsonFinding>& out) {
  SourceScanner(patterns).scan(display_path, text, out);
}

std::vector<InternalJsonFinding> scan_workspace(const std::string& root, const NoInternalJsonConfig& config) {
  std::vector<InternalJsonFinding> out;
  const SourceScanner scanner(config.forbidden_patterns);
  for (const std::string& scanned : config.scanned_paths) {
    // The scan paths come from a checked-in file: one that would lead out of the workspace is
    // passed over like a missing one instead of having outside files read and printed.
    auto joined = os::confine(root, scanned);
    if (!joined.ok()) continue;
    auto info = os::stat(*joined, /*follow_symlinks=*/true);
    if (!info.ok()) continue;
    const std::string base = joined_relative(root, *joined);
    if (info->kind == os::FileKind::File) {
      if (os::has_extension(os::file_name(*joined), "rs"))
        scan_file(root, *joined, text::from_utf8_lossy(base), config, scanner, out);
      continue;
    }
    if (info->kind != os::FileKind::Dir) continue;
    os::FileWalkOptions options;
    options.keep = [](const os::WalkedFile& file) { return os::has_extension(file.name(), "rs"); };
    for (const os::WalkedFile& file : os::walk_files(*joined, options))
      scan_file(root, file.path, os::join_path(text::from_utf8_lossy(base), file.rel), config, scanner, out);
  }
  return out;
}

Status<std::string> check_no_internal_json(const std::string& root, std::ostream& out, std::ostream& err) {
  auto config = load_config(root);
  if (!config.ok()) return Err(std::move(config).error());
  if (config->scanned_paths.empty()) {
    out << "check-no-internal-json: skipped; no [validators.no_internal_json].scanned_paths configured in "
           "vellix.toml.\n";
    return ok_unit();
  }
  const std::vector<InternalJsonFinding> findings = scan_workspace(root, *config);
  if (findings.empty()) {
    out << fmt::format("check-no-internal-json: no forbidden {} call sites found.\n", kJsonCrate);
    out << fmt::format("\tScanned: {} path(s).\n", config->scanned_paths.size());
    return ok_unit();
  }
  std::string report =
      fmt::format("check-no-internal-json: found {} forbidden {} call site(s):\n\n", findings.size(), kJsonCrate);
  for (const InternalJsonFinding& f : findings)
    report += fmt::format("  {}:{}: [{}]\n    {}\n\n", f.path, f.line, f.pattern, f.text);
  report +=
      "These files are inside configured scan paths and are not in\n"
      "[validators.no_internal_json].boundary_files. Remove the JSON call\n"
      "or add a reviewed boundary-file exception in vellix.toml.\n";
  err << report;
  return Err(fmt::format("internal {} usage detected; see report above", kJsonCrate));
}

}  // namespace vellix::check::no_internal_json
