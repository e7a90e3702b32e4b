// graph::export: documents rendered from a finished graph for people and agents to read. So far
// the feature index `docs/feature-index.md` that `rebuild --emit-docs` writes: a summary table
// per phase with progress bars, the features of each phase, the valid tags, the inferred
// candidates and the features of each crate.
//
// `export` is a C++ keyword, so the namespace is spelled `graph::export_`. Rendering reads the
// graph and the settings only; it writes nothing and never fails (the caller writes the file).
#pragma once

#include <string>
#include <string_view>

#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/feature_catalog.hpp"

namespace vellix::graph::export_ {

// The feature index of the graph's Feature entities, every line ending in one line feed.
// `generated_at` is written as given (the rebuild passes RFC 3339 UTC with whole seconds). Cell
// values are written unescaped; a group whose done count exceeds its total fills at most the 20
// cells of its bar, while its percentage is printed as computed.
std::string render_feature_index(const EntityGraph& graph, std::string_view generated_at,
                                 const feature_catalog::ExportConfig& config);

}  // namespace vellix::graph::export_
