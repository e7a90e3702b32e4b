// commands — the text forms of the graph quality commands (see quality_output.hpp).
#include "vellix_core/commands/quality_output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace vellix::commands {

namespace gq = graph::quality;

// Itemises only the drops; increases reach the text as a count on the summary line. The rows are
// printed as `baseline_status` filled them, and nothing here compares the two numbers again, so
// the "<" in a DROP line holds only while `drops` contains rows whose current count is below the
// baseline.
std::string render_quality_baseline_status_text(const gq::QualityBaselineStatus& status) {
  std::string out = "quality-baseline status\n";
  out += fmt::format("  source: {}\n", status.source.kind_word());
  out += fmt::format("  accepted_by: {}\n", status.accepted_by);
  out += fmt::format("  reason: {}\n", status.reason);
  out += fmt::format("  graph: {} nodes, {} edges\n", status.total_nodes, status.total_edges);
  out += fmt::format("  drops: {}  increases: {}\n", status.drops.size(), status.increases.size());
  for (const gq::BaselineDiffRow& row : status.drops)
    out += fmt::format("  - DROP {} {} < {}\n", row.kind, row.current, row.baseline);
  return out;
}

// The DROP mark and the signed number both come from the stored `delta`, which is not recomputed
// from the two counts. A row with baseline 12, current 9 and delta -3 ends in "12 -> 9 (-3)" and
// carries the mark; with delta 3 it would show "(+3)" and no mark.
std::string render_quality_baseline_diff_text(const std::vector<gq::BaselineDiffRow>& rows) {
  if (rows.empty()) return "quality-baseline diff: no changes\n";
  std::string out;
  for (const gq::BaselineDiffRow& row : rows)
    out += fmt::format("  {}{}: {} -> {} ({:+})\n", row.delta < 0 ? "DROP " : "", row.kind, row.baseline, row.current,
                       row.delta);
  return out;
}

// Splits the typed text into components and compares those, without touching the file system.
// ".vellix//registries/./quality-baseline.vx" yields three parts and matches, while
// "./.vellix/quality-baseline.json" keeps its leading "." as a third part and does not. A ".." is
// kept like a name and never resolved.
bool is_canonical_baseline_path(std::string_view typed) {
  static constexpr std::array<std::string_view, 3> kRegistry = {".vellix", "registries", "quality-baseline.vx"};
  static constexpr std::array<std::string_view, 2> kLegacy = {".vellix", "quality-baseline.json"};
  // An absolute path (a root or a drive) and a leading "." are components the defaults lack.
  if (typed.empty() || typed.front() == '/' || typed.front() == '\\') return false;
  // The parts are views into `typed`, so they must not outlive this call.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // `start` may equal the size after a trailing separator; `substr` then gives an empty part,
  // which is skipped, and the next `start` of size + 1 ends the loop.
  while (start <= typed.size()) {
    std::size_t end = typed.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = typed.size();
    const std::string_view part = typed.substr(start, end - start);
    // Repeated separators and "." after the first component name nothing, as in any path.
    if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
    start = end + 1;
  }
  // The size test has to come first: `std::equal` is given no end for `expected` and would read
  // past the array if `parts` were longer.
  const auto equals = [&](const auto& expected) {
    return parts.size() == expected.size() && std::equal(parts.begin(), parts.end(), expected.begin());
  };
  return equals(kRegistry) || equals(kLegacy);
}

std::string render_quality_dashboard_text(const quality::dashboard::QualityDashboard& d) {
  std::string out = "Quality Dashboard\n" + std::string(17, '=') + "\n";
  out += fmt::format("generated_at: {}\n", d.generated_at);
  out += fmt::format("graph: exists={} bytes={}\n", d.graph.exists, d.graph.bytes);
  out += fmt::format("doc_tree: exists={} nodes={} bytes={}\n", d.doc_tree.exists, d.doc_tree.nodes, d.doc_tree.bytes);
  out += fmt::format("search: exists={} records={}\n", d.search.exists, d.search.records);
  // Optional parts are tested before they are dereferenced, and an absent one leaves out its line
  // instead of printing zeros.
  if (d.chunk_health)
    out += fmt::format("chunk_health: score={} passed={}\n", unsigned{d.chunk_health->score}, d.chunk_health->passed);
  out += fmt::format("index_check_clean: {}\n", d.index_check_clean);
  out += fmt::format("feature_truth_clean: {}\n", d.feature_truth_clean);
  out += fmt::format("contract_check_clean: {}\n", d.contract_check_clean);
  if (d.incremental_manifest) {
    const auto& totals = d.incremental_manifest->totals;
    out += fmt::format("incremental_slices: {} reused={} rebuilt={}\n", totals.slices, totals.reused_slices,
                       totals.rebuilt_slices);
  }
  out += fmt::format("adapter_capabilities: {}\n", d.adapter_capabilities.size());
  return out;
}

}  // namespace vellix::commands
