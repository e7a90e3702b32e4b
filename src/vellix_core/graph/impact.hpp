// graph::impact: the change-impact code. So far it holds the affected-test entries: turning the
// test ids a change reaches into records that say how to run each test and why it was picked.
//
// The rationale comes from the change-impact analysis (`test_rationale` over the graph, the test
// id and the impact path recorded for it). That analysis is not part of this module yet, so the
// entries are built over whatever rationale callable and path record the caller passes in; once
// it exists, it instantiates these with its own `TestRationale` and `ImpactPath`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vellix_core/graph/graph.hpp"

namespace vellix::graph::impact {

template <typename Rationale>
struct AffectedTestEntry {
  std::string id;
  std::string command;
  Rationale rationale;

  friend bool operator==(const AffectedTestEntry&, const AffectedTestEntry&) = default;
};

// "cargo test --workspace -- " and the test's name: the id's text after its last "::" (the whole
// id without "::"). A name holding anything outside [A-Za-z0-9_:./-] is single-quoted for a POSIX
// shell, so a hostile test name cannot turn a copied command into something else.
std::string test_command_for_id(std::string_view test_id);

// The first `max_count` ids of `selected` (iterated in ascending id order) as entries. The
// rationale of each is `test_rationale(graph, id, path)`, where `path` points at the impact path
// recorded in `paths` under exactly that id, or is nullptr when none is recorded.
template <typename IdSet, typename PathMap, typename RationaleFn>
auto affected_test_entries(const EntityGraph& graph, const IdSet& selected, const PathMap& paths,
                           std::size_t max_count, RationaleFn&& test_rationale) {
  using Path = typename PathMap::mapped_type;
  using Rationale = std::decay_t<std::invoke_result_t<RationaleFn&, const EntityGraph&, const std::string&,
                                                      const Path*>>;
  std::vector<AffectedTestEntry<Rationale>> out;
  out.reserve(std::min<std::size_t>(max_count, selected.size()));
  for (const std::string& id : selected) {
    if (out.size() >= max_count) break;
    const auto found = paths.find(id);
    const Path* path = found == paths.end() ? nullptr : &found->second;
    out.push_back(AffectedTestEntry<Rationale>{id, test_command_for_id(id), test_rationale(graph, id, path)});
  }
  return out;
}

}  // namespace vellix::graph::impact
