// commands (relation output): the text form of a relation explanation and the list of relation
// kind names that `explain-relation` shows for a kind it does not know.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "vellix_core/graph/query.hpp"

namespace vellix::commands {

// The names of `kinds`, in the given order.
std::vector<std::string> collect_relation_kind_names(std::span<const graph::RelationKind> kinds);

// "Vellix Relation Explanation", its rule, the relation and its status, both ends, the provenance
// block when there is a provenance, then the same-pair and reverse-pair sections.
std::string render_relation_explanation_text(const graph::query::RelationExplanation& explanation);

}  // namespace vellix::commands
