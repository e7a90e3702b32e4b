// llm — the test selection for changed files (see llm.hpp).
#include <algorithm>

#include "vellix_core/graph/impact.hpp"
#include "vellix_core/search/llm.hpp"

namespace vellix::llm {

AffectedTestSelection affected_tests_for_files(const graph::EntityGraph& graph, const std::vector<std::string>& files,
                                               uint64_t max_items) {
  graph::impact::TestSelector selector;
  // seeds[i] belongs to files[i]; the loop below relies on the two lists lining up.
  const std::vector<std::vector<graph::NodeIndex>> seeds = graph::impact::entities_of_files(graph, files);
  // Found once here and shared by the blast-radius walk of each file.
  const graph::query::PackageDirs packages(graph);
  for (std::size_t i = 0; i < files.size(); ++i) {
    selector.add_defined(graph, seeds[i]);
    selector.add_reached(graph::query::blast_radius_for_seeds(graph, files[i], seeds[i], packages));
  }
  const graph::impact::TestSelection selection = selector.take();
  AffectedTestSelection out;
  // Taken before the cut below, so total can exceed the number of tests returned: five selected
  // ids with max_items 0 give total 5 and a limit of 1.
  out.total = selection.ids.size();
  out.tests =
      graph::impact::build_affected_tests(graph, selection.ids, selection.paths, std::max<uint64_t>(max_items, 1));
  return out;
}

}  // namespace vellix::llm
