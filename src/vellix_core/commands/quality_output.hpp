// commands (quality output): the text forms of the graph quality commands — the `quality-baseline`
// status and diff, the `check-quality` report and the `quality-dashboard` summary — and the test
// that tells a default `--baseline` location from a plain baseline file. The handlers live in
// quality_baseline.cpp, check_quality.cpp and quality_dashboard.cpp; the renderers are here so
// that each text can be checked without running a command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/checks/quality/dashboard.hpp"
#include "vellix_core/graph/quality.hpp"
#include "vellix_core/registries/quality_registry.hpp"

namespace vellix::commands {

// "quality-baseline status", then the source's kind word, who accepted it, why, the graph's
// totals, the two counts, and one "  - DROP {kind} {current} < {baseline}" line per drop.
std::string render_quality_baseline_status_text(const graph::quality::QualityBaselineStatus& status);

// "quality-baseline diff: no changes", or one "  {DROP }{kind}: {baseline} -> {current} ({±delta})"
// line per row.
std::string render_quality_baseline_diff_text(const std::vector<graph::quality::BaselineDiffRow>& rows);

// Whether a `--baseline` value, as typed, names one of the two default locations
// (".vellix/registries/quality-baseline.vx", ".vellix/quality-baseline.json"): compared component
// by component, "/" and "\" both separating, letter case counting; a leading "./" or an absolute
// path is not a default location.
bool is_canonical_baseline_path(std::string_view typed);

// The `check-quality` report: title, counts, the baseline label, each non-empty section and the
// verdict; every line ends with a line feed. Defined with the command in check_quality.cpp.
std::string render_check_quality_text(const graph::quality::QualityGateReport& report);

// The short `quality-dashboard` summary (the chunk-health and incremental lines only when those
// parts are present).
std::string render_quality_dashboard_text(const quality::dashboard::QualityDashboard& dashboard);

}  // namespace vellix::commands
