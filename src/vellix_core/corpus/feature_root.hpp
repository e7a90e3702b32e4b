// doc_tree (core side): the "Features" root of the corpus. One node per Feature entity with its
// tag, source, phase, declared, observed and reconciled state, completion and evidence (as
// metadata and as text) and up to three pages listing the entities that implement it, the code
// tagged with it and the documents describing it. Explicit features are grouped by phase under
// "Explicit", inferred ones by confidence under "Inferred".
//
// Built from the graph and the corpus link map; the only file read is the workspace's feature
// configuration (for include_low_confidence_in_doc_tree). Nothing here fails or prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "doc_tree/doc_tree.hpp"
#include "vellix_core/corpus/links.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/doc_tree_cache.hpp"

namespace vellix::doc_tree {

// The corpus's own reconciliation of a feature's declared state (from done/total) with what the
// graph shows (the lengths of the implementer, linked code and linked doc lists): one of
// "verified_complete", "declared_complete_without_code", "implemented_but_declared_incomplete",
// "documented_without_code", "observed_without_declared_state", "incomplete" or "unknown".
std::string_view reconciled_feature_state(uint64_t done, uint64_t total, uint64_t evidence_count, size_t implementers,
                                          size_t linked_code, size_t linked_docs);

// A link-list page: summary "{n} item(s)", the ids one per line (no final line feed).
IndexNode feature_link_list_node(std::string_view title, std::span<const std::string> ids, std::string_view link_kind);

// Appends "{label}: {ids joined with ", "}\n", or "{label}: none\n" when there are none.
void append_feature_link_line(std::string& text, std::string_view label, std::span<const std::string> ids);

// The feature root (always returned; the corpus leaves it out when it has no children); adds the
// group nodes and everything below them to stats.feature_nodes.
IndexNode build_feature_root(const graph::EntityGraph& graph, const std::filesystem::path& root,
                             const EntityLinkMap& links, DocTreeStats& stats);
// The same with the low-confidence switch given (the configuration already read).
IndexNode build_feature_root(const graph::EntityGraph& graph, bool include_low_confidence, const EntityLinkMap& links,
                             DocTreeStats& stats);

}  // namespace vellix::doc_tree
