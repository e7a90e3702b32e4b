// The reference and call collectors: the workspace ids a type, a struct field or a generics clause
// mentions (→ `Uses`), and the workspace functions a body calls (→ `Calls`).
//
// Both walk the tree-sitter subtree they are given with an explicit stack. Macro arguments are
// opaque: a `token_tree` is never entered, only the macro's own path is seen. Method calls are a
// `call_expression` over a `field_expression` in this grammar; only calls on `self` (through
// parentheses and references) count.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/analyze/syntax/resolve.hpp"
#include "vellix_core/analyze/syntax/symbols.hpp"
#include "vellix_core/analyze/syntax/tree.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::analyze::syntax {

// The generics of an item: its `type_parameters` and its `where_clause` (either may be null).
struct Generics {
  Node params;
  Node where_clause;
};
Generics generics_of(const Node& item);

class ReferenceCollector {
 public:
  ReferenceCollector(const UseMap& use_map, TextSet ignored, std::string module_path,
                     const CrateSet* workspace_crates = nullptr)
      : use_map_(use_map),
        ignored_(std::move(ignored)),
        module_path_(std::move(module_path)),
        workspace_crates_(workspace_crates) {}

  // Any node: a type, a bound, an expression inside a type.
  void visit(const Node& node);
  // A field or generic parameter with its attributes and, for fields, a restricted visibility.
  void visit_element(const Element& element);
  // Each generic parameter, then each where-clause predicate.
  void visit_generics(const Generics& generics);

  // The targets in the order met, duplicates included.
  const std::vector<std::string>& references() const { return references_; }
  std::vector<std::string> take_sorted();

 private:
  void hook_text(std::string_view path_text);
  void visit_attribute(const Attribute& attr);

  std::vector<std::string> references_;
  const UseMap& use_map_;
  TextSet ignored_;
  std::string module_path_;
  const CrateSet* workspace_crates_;
};

// The identifiers of the type parameters of a `type_parameters` node (no lifetimes or consts).
TextSet type_parameter_names(const Node& params);

std::vector<std::string> references_in_type(const Node& type, const UseMap& use_map, std::string_view module_path,
                                            const CrateSet* workspace_crates = nullptr);
std::vector<std::string> references_in_generics(const Generics& generics, const UseMap& use_map,
                                                std::string_view module_path,
                                                const CrateSet* workspace_crates = nullptr);
// What the calls in a body name, before the workspace table is complete: sorted, without repeats.
std::vector<CallCandidate> call_candidates_in_block(const Node& block, const UseMap& use_map,
                                                    std::string_view module_path,
                                                    const std::optional<std::string>& self_type,
                                                    const CrateSet* workspace_crates = nullptr);
// The candidates the table knows, as sorted ids without repeats.
std::vector<std::string> settle_call_candidates(const std::vector<CallCandidate>& candidates,
                                                const SymbolTable& symbols);
// The workspace functions a body calls (the candidates settled at once).
std::vector<std::string> call_targets_in_block(const Node& block, const UseMap& use_map, std::string_view module_path,
                                               const SymbolTable& symbols, const std::optional<std::string>& self_type,
                                               const CrateSet* workspace_crates = nullptr);

void uses_relations(std::string_view from, const std::vector<std::string>& targets,
                    std::vector<graph::model::Relation>& relations);
void calls_relations(std::string_view from, const std::vector<std::string>& targets,
                     std::vector<graph::model::Relation>& relations);

// The calls of one body whose `Calls` relations wait for the workspace table: they belong at
// `position` of the file's relation list (the relations recorded before them).
struct PendingCalls {
  size_t position = 0;
  std::string from;
  std::vector<CallCandidate> candidates;
};
// Inserts the `Calls` relations of `pending` (in recording order) at their places in `relations`,
// as resolving them during the walk would have put them, and empties `pending`.
void settle_pending_calls(std::vector<graph::model::Relation>& relations, std::vector<PendingCalls>& pending,
                          const SymbolTable& symbols);

}  // namespace vellix::analyze::syntax
