// graph::impact: the change-impact code. So far it holds the affected-test entries: turning the
// test ids a change reaches into the `AffectedTest` records of the reports, each saying how to run
// the test and why it was picked.
//
// The rationale comes from the change-impact analysis (`test_rationale` over the graph, the test
// id and the impact path recorded for it). That analysis and its `ImpactPath` record are not part
// of this module yet, so the entries take the rationale as a callable and the path map as any map
// from id to path record; the analysis passes its own once it exists.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/graph/graph.hpp"
#include "vellix_core/reports.hpp"

namespace vellix::graph::impact {

// "cargo test --workspace -- " and the test's name: the id's text after its last "::" (the whole
// id without "::"). A name holding anything outside [A-Za-z0-9_:./-] is single-quoted for a POSIX
// shell, so a hostile test name cannot turn a copied command into something else.
std::string test_command_for_id(std::string_view test_id);

// The first `max_count` ids of `selected` (iterated in ascending id order) as entries. The
// rationale of each is `test_rationale(graph, id, path)` -> reports::TestRationale, where `path`
// points at the impact path recorded in `paths` under exactly that id, or is nullptr when none is.
template <typename IdSet, typename PathMap, typename RationaleFn>
std::vector<reports::AffectedTest> affected_test_entries(const EntityGraph& graph, const IdSet& selected,
                                                         const PathMap& paths, std::size_t max_count,
                                                         RationaleFn&& test_rationale) {
  using Path = typename PathMap::mapped_type;
  std::vector<reports::AffectedTest> out;
  out.reserve(std::min<std::size_t>(max_count, selected.size()));
  for (const std::string& id : selected) {
    if (out.size() >= max_count) break;
    const auto found = paths.find(id);
    const Path* path = found == paths.end() ? nullptr : &found->second;
    out.push_back(reports::AffectedTest{id, test_command_for_id(id), test_rationale(graph, id, path)});
  }
  return out;
}

}  // namespace vellix::graph::impact
