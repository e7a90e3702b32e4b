// llm — the test selection for changed files (see llm.hpp).
#include <algorithm>

#include "vellix_core/graph/impact.hpp"
#include "vellix_core/search/llm.hpp"

namespace vellix::llm {

std::vector<reports::AffectedTest> affected_tests_for_files(const graph::EntityGraph& graph,
                                                            const std::vector<std::string>& files, uint64_t max_items) {
  std::set<std::string> tests;
  graph::impact::ImpactPathLookup first_paths;
  const std::vector<std::vector<graph::NodeIndex>> seeds = graph::impact::entities_of_files(graph, files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const graph::query::BlastRadiusReport report = graph::query::blast_radius_for_seeds(graph, files[i], seeds[i]);
    tests.insert(report.affected_tests.begin(), report.affected_tests.end());
    // Only the tests' paths are ever looked up.
    for (const graph::query::ImpactPath& path : report.impact_paths) {
      if (path.entity_kind == graph::model::EntityKind::TestFunction) first_paths.try_emplace(path.entity_id, path);
    }
  }
  return graph::impact::build_affected_tests(graph, tests, first_paths, std::max<uint64_t>(max_items, 1));
}

}  // namespace vellix::llm
