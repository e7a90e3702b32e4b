// The texts of the graph quality commands and the default-location test of `--baseline`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellix_core/commands/quality_output.hpp"

namespace vellix {
namespace {

namespace gq = graph::quality;
namespace rio = manage::registry_io;
using commands::is_canonical_baseline_path;

// Two spellings count as the default location, and each file name is tied to its own directory:
// the `.vx` name under `registries` and the `.json` name directly under `.vellix`. Exchanging them
// is refused.
TEST(CanonicalBaselinePath, ComponentByComponentAsTyped) {
  struct Case {
    const char* typed;
    bool canonical;
  };
  // Slash and backslash both separate components, and doubled separators, an inner `.` and a
  // trailing separator drop out. A leading `.` or root still counts, so those rows are false. `..`
  // is not resolved: `.vellix/registries/../quality-baseline.json` would lead to an accepted file,
  // yet it is refused. Letter case matters too.
  const std::vector<Case> cases = {
      {".vellix/registries/quality-baseline.vx", true},
      {".vellix/quality-baseline.json", true},
      {".vellix\\registries\\quality-baseline.vx", true},
      {".vellix\\quality-baseline.json", true},
      {".vellix//registries/quality-baseline.vx", true},
      {".vellix/./quality-baseline.json", true},
      {".vellix/registries/quality-baseline.vx/", true},
      {"./.vellix/registries/quality-baseline.vx", false},
      {".\\.vellix\\quality-baseline.json", false},
      {"/.vellix/registries/quality-baseline.vx", false},
      {"\\.vellix\\quality-baseline.json", false},
      {"/work/ws/.vellix/registries/quality-baseline.vx", false},
      {".Vellix/registries/quality-baseline.vx", false},
      {".vellix/registries/Quality-Baseline.vx", false},
      {".vellix/registries/../quality-baseline.json", false},
      {"ws/.vellix/quality-baseline.json", false},
      {".vellix/quality-baseline.vx", false},
      {".vellix/registries/quality-baseline.json", false},
      {"quality-baseline.json", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_canonical_baseline_path(c.typed), c.canonical) << c.typed;
}

TEST(QualityBaselineText, StatusLinesWithAndWithoutASource) {
  // With no baseline at all the labels stay, so `accepted_by: ` and `reason: ` end in a space that
  // the exact comparison needs.
  gq::QualityBaselineStatus none;
  EXPECT_EQ(commands::render_quality_baseline_status_text(none),
            "quality-baseline status\n"
            "  source: none\n"
            "  accepted_by: \n"
            "  reason: \n"
            "  graph: 0 nodes, 0 edges\n"
            "  drops: 0  increases: 0\n");

  gq::QualityBaselineStatus s;
  s.source = rio::RegistrySource::managed(".vellix/registries/quality-baseline.vx");
  // The acceptance time has no line in the expected text, so printing it would fail the comparison
  // below.
  s.accepted_at = "2025-01-31T08:00:00Z";
  s.accepted_by = "ann";
  s.reason = "release";
  s.total_nodes = 40;
  s.total_edges = 70;
  // Each row is kind, baseline count, current count and signed difference: 11 - 12 = -1 and 0 - 9
  // = -9. The text puts the current count first, hence `11 < 12`.
  s.drops = {{"Function", 12, 11, -1}, {"Calls", 9, 0, -9}};
  // Increases add to the count only; unlike drops, they get no line of their own.
  s.increases = {{"Trait", 1, 2, 1}};
  EXPECT_EQ(commands::render_quality_baseline_status_text(s),
            "quality-baseline status\n"
            "  source: managed\n"
            "  accepted_by: ann\n"
            "  reason: release\n"
            "  graph: 40 nodes, 70 edges\n"
            "  drops: 2  increases: 1\n"
            "  - DROP Function 11 < 12\n"
            "  - DROP Calls 0 < 9\n");
}

TEST(QualityBaselineText, DiffLinesCarryTheSign) {
  EXPECT_EQ(commands::render_quality_baseline_diff_text({}), "quality-baseline diff: no changes\n");
  // The sign picks the form: 0 to 3 gets an explicit `+3`, while 4 to 0 gets `-4` and the `DROP`
  // prefix.
  EXPECT_EQ(commands::render_quality_baseline_diff_text({{"Function", 0, 3, 3}, {"SchemaField", 4, 0, -4}}),
            "  Function: 0 -> 3 (+3)\n"
            "  DROP SchemaField: 4 -> 0 (-4)\n");
}

TEST(CheckQualityText, SectionsOnlyWhenNonEmpty) {
  gq::QualityGateReport passing;
  passing.baseline = "/ws/.vellix/registries/quality-baseline.vx";
  passing.total_nodes = 12;
  passing.total_edges = 30;
  EXPECT_EQ(commands::render_check_quality_text(passing),
            "Vellix Quality Check\n"
            "======================\n"
            "Graph: 12 nodes, 30 edges\n"
            "Baseline: /ws/.vellix/registries/quality-baseline.vx\n"
            "\n"
            "OK: graph quality gates passed.\n");

  // `baseline` stays unset here, which removes its line, and `total_edges` stays 0 although edge
  // kinds dropped: the totals are printed as given, not checked against the drops.
  gq::QualityGateReport failing;
  failing.total_nodes = 8;
  // The order is kind, expected, actual, while the text names the actual count first: `{10, 8}`
  // reads `actual 8, expected at least 10`.
  failing.node_kind_drops = {{"Function", 10, 8}};
  failing.edge_kind_drops = {{"Calls", 3, 0}, {"Uses", 2, 1}};
  failing.endpoints_without_handlers = {"api::a"};
  // A repeated target is kept: the heading counts 2 and both lines appear.
  failing.non_endpoint_call_targets = {"app::f", "app::f"};
  EXPECT_EQ(commands::render_check_quality_text(failing),
            "Vellix Quality Check\n"
            "======================\n"
            "Graph: 8 nodes, 0 edges\n"
            "\n"
            "Node kind drops (1):\n"
            "  - Function: actual 8, expected at least 10\n"
            "\n"
            "Edge kind drops (2):\n"
            "  - Calls: actual 0, expected at least 3\n"
            "  - Uses: actual 1, expected at least 2\n"
            "\n"
            "Endpoints without handlers (1):\n"
            "  - api::a\n"
            "\n"
            "Frontend/API call edges with non-endpoint targets (2):\n"
            "  - app::f\n"
            "  - app::f\n"
            "\n"
            "FAILED: graph quality gates reported regressions.\n");

  // A single non-empty list is enough for the FAILED verdict, and the empty sections leave neither
  // a heading nor a blank line.
  gq::QualityGateReport one_section;
  one_section.baseline = "b.json";
  one_section.non_endpoint_call_targets = {"x"};
  EXPECT_EQ(commands::render_check_quality_text(one_section),
            "Vellix Quality Check\n"
            "======================\n"
            "Graph: 0 nodes, 0 edges\n"
            "Baseline: b.json\n"
            "\n"
            "Frontend/API call edges with non-endpoint targets (1):\n"
            "  - x\n"
            "\n"
            "FAILED: graph quality gates reported regressions.\n");
}

TEST(QualityDashboardText, OptionalLinesOnlyWhenPresent) {
  quality::dashboard::QualityDashboard d;
  d.generated_at = "2025-01-31T08:00:00Z";
  d.graph = {true, 1200};
  // Bytes come before nodes in the initializer but after them in the text, so 300 and 7 change
  // places.
  d.doc_tree = {true, 300, 7};
  d.search = {false, 0};
  d.index_check_clean = true;
  // Only the number of elements reaches the text, so three default ones will do.
  d.adapter_capabilities.resize(3);
  EXPECT_EQ(commands::render_quality_dashboard_text(d),
            "Quality Dashboard\n"
            "=================\n"
            "generated_at: 2025-01-31T08:00:00Z\n"
            "graph: exists=true bytes=1200\n"
            "doc_tree: exists=true nodes=7 bytes=300\n"
            "search: exists=false records=0\n"
            "index_check_clean: true\n"
            "feature_truth_clean: false\n"
            "contract_check_clean: false\n"
            "adapter_capabilities: 3\n");

  // `emplace` must come first, since `->` needs a value to reach into.
  d.chunk_health.emplace();
  d.chunk_health->score = 87;
  d.chunk_health->passed = false;
  d.incremental_manifest.emplace();
  d.incremental_manifest->totals.slices = 9;
  d.incremental_manifest->totals.reused_slices = 6;
  d.incremental_manifest->totals.rebuilt_slices = 3;
  const std::string text = commands::render_quality_dashboard_text(d);
  // The neighbouring lines are part of the searched text, which pins the position of the optional
  // line as well as its wording.
  EXPECT_NE(text.find("search: exists=false records=0\nchunk_health: score=87 passed=false\nindex_check_clean: true\n"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("contract_check_clean: false\nincremental_slices: 9 reused=6 rebuilt=3\nadapter_capabilities: 3\n"),
      std::string::npos)
      << text;
}

}  // namespace
}  // namespace vellix
