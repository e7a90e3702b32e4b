// check::no_internal_json: the workspace rule that chosen parts of the analysed Rust code never
// produce or parse JSON by direct calls to the JSON library, except in declared boundary files.
//
// The rule lives in `[validators.no_internal_json]` of the workspace's `vellix.toml`: the paths to
// scan, the boundary-file suffixes and the forbidden call patterns. The check walks the `.rs` files
// below each scan path (never following links, regular files only, each scan path confined to the
// workspace), leaves out boundary, test and bench files and the lines of test regions, and lists
// every line that holds a forbidden pattern. It prints its own report to the streams it is given
// and answers success or the error text the command prints last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/toml/toml.hpp"

namespace vellix::check::no_internal_json {

// The JSON library whose direct use is policed, and its path prefix that a file must mention
// before any of its lines is looked at.
inline constexpr std::string_view kJsonCrate = "serde_json";
inline constexpr std::string_view kJsonPathPrefix = "serde_json::";

inline constexpr std::string_view kConfigFile = "vellix.toml";
inline constexpr std::size_t kMaxConfigBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxSourceBytes = std::size_t{32} << 20;

// Serialising to bytes, from bytes, to text, from text.
const std::vector<std::string>& default_forbidden_patterns();

struct NoInternalJsonConfig {
  std::vector<std::string> scanned_paths;
  std::vector<std::string> boundary_files;
  std::vector<std::string> forbidden_patterns;  // the defaults when none is configured
  friend bool operator==(const NoInternalJsonConfig&, const NoInternalJsonConfig&) = default;
};

struct InternalJsonFinding {
  std::string path;  // the file as walked, the workspace root in front, '/' separators
  uint64_t line = 0;
  std::string text;  // the line, white space trimmed
  std::string pattern;
  friend bool operator==(const InternalJsonFinding&, const InternalJsonFinding&) = default;
};

// The table of a parsed `vellix.toml`: a missing or non-table `validators` or `no_internal_json`,
// or a key whose value is not an array, reads as empty. Array elements that are not texts are
// ignored; texts are trimmed (Unicode white space), dropped when empty, and every '\' becomes '/'.
NoInternalJsonConfig config_from_toml(const toml::Document& document);

// The configuration of the workspace: empty (default patterns) without `vellix.toml`; an error
// "failed to read {path}: {error}" or "failed to parse {path}: {error}" otherwise.
Result<NoInternalJsonConfig, std::string> load_config(const std::string& root);

// Whether a file is left out by its workspace-relative path: a boundary suffix (plain text), a
// "/tests/" component, a "_test.rs" or "/test.rs" ending, a "/benches/" component.
bool passed_over(std::string_view relative_path, const std::vector<std::string>& boundary_files);

// The violations of one file's text, in line and pattern order. Nothing unless the text mentions
// kJsonPathPrefix. Lines opening a test region are not looked at, nor the lines after them up to
// and including a line that is exactly "}".
void scan_source_text(std::string_view display_path, std::string_view text, const std::vector<std::string>& patterns,
                      std::vector<InternalJsonFinding>& out);

// Every violation below the configured scan paths, in scan order. Scan paths that are missing,
// not confined to the workspace, or unreadable give nothing; so do unreadable files.
std::vector<InternalJsonFinding> scan_workspace(const std::string& root, const NoInternalJsonConfig& config);

// The whole check over `root` (canonical workspace root). Writes the skipped line or the clean
// report to `out`, the violation report to `err`; gives the error text on a configuration
// failure or when there are violations.
Status<std::string> check_no_internal_json(const std::string& root, std::ostream& out, std::ostream& err);

}  // namespace vellix::check::no_internal_json
