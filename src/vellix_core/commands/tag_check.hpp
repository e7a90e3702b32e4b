// commands (tag check): the `@feature` tag scan behind `check-tags` and the findings baseline.
// Every tag written in a comment line of the workspace's sources and Markdown documents is
// compared with the tags the graph and the declared feature registry know: a near miss of a known
// tag is a likely typo, a tag only a candidate carries is reported as such, anything else is
// unknown. Explicit features that no code is tagged with are reported too. Reads the graph and
// files only; writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/result.hpp"
#include "vellix_core/commands/commands.hpp"
#include "vellix_core/graph/graph.hpp"

namespace vellix::commands {

struct TagFinding {
  std::string id;    // finding_id("check-tags", {kind, tag}): one id for every place of one tag
  std::string kind;  // inferred_tag, likely_typo, suggested_tag, unknown_tag or untagged_feature
  std::string tag;
  std::optional<std::string> file_path;
  std::optional<uint64_t> line;
  std::string detail;
  std::string suggestion;
  friend bool operator==(const TagFinding&, const TagFinding&) = default;
};

struct TagFindingCounts {
  uint64_t unknown_tags = 0;
  uint64_t likely_typos = 0;
  uint64_t inferred_tags = 0;
  uint64_t suggested_tags = 0;
  uint64_t untagged_explicit_features = 0;
  friend bool operator==(const TagFindingCounts&, const TagFindingCounts&) = default;
};

extern const std::string_view kTagCheckCaveat;

struct TagCheckReport {
  uint32_t schema_version = 1;
  bool clean = true;  // no unknown tag and no likely typo
  std::string caveat{kTagCheckCaveat};
  TagFindingCounts counts;
  std::vector<TagFinding> findings;  // by kind, tag, file path, line (absent first)
  friend bool operator==(const TagCheckReport&, const TagCheckReport&) = default;
};

// The scan of the workspace at `root` against `graph` and `.vellix/registries/features.vx` (or
// the legacy features file). A registry that exists but cannot be read writes
// "Error loading feature registry {path}: {error}" to `err` and gives kExitFailure before any
// file is read. Recognition mode "off", or no known, inferred or suggested tag at all, gives the
// empty report without a walk.
Result<TagCheckReport, ExitStatus> build_check_tags_report(const std::string& root, const graph::EntityGraph& graph,
                                                           std::ostream& err);

// `counts` and `clean` from the findings.
void recount_tag_findings(TagCheckReport& report);

// The report as `check-tags --format json` writes it: `file_path` and `line` left out when absent.
json::Value tag_check_report_to_json(const TagCheckReport& report);

}  // namespace vellix::commands
