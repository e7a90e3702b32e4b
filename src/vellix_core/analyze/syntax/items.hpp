// The item walker: the items of one parsed Rust file (and, recursively, of its inline modules) as
// graph entities and relations — constants, enums with their variants, traits with their methods,
// type aliases, structs (with their archived form and statement fields), modules, item macros,
// functions and impl blocks, and `use` items with their aliases, glob re-exports and cross-crate
// imports. Resolution, reference collection and attribute reading come from the rest of the layer;
// this file decides which items become which entities under which ids.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vellix_core/analyze/syntax/references.hpp"
#include "vellix_core/analyze/syntax/resolve.hpp"
#include "vellix_core/analyze/syntax/symbols.hpp"
#include "vellix_core/analyze/syntax/tree.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::analyze::syntax {

// What stays the same for every item of one file.
struct WalkContext {
  std::string_view crate_name;      // as written in the manifest (may contain "-")
  std::string_view crate_dir;       // the crate's directory (module paths of `#[path]` targets)
  std::string_view file_path;       // the file's workspace-relative path, "/" separators
  std::string_view workspace_root;  // absolute
  const SymbolTable* symbols = nullptr;
  const CrateSet* workspace_crates = nullptr;  // crate identifiers Cargo discovery found
  // When set, the calls of each body are recorded here (with their place among the relations) for
  // settling once the workspace table is complete, and `symbols` is not consulted.
  std::vector<PendingCalls>* pending_calls = nullptr;
  const CrateLayout* layout = nullptr;  // the crate's declared targets; none: the conventional layout
};

// Appends the entities and relations of `items` (module `module_path`, `use_map` in scope).
void walk_items(const std::vector<Item>& items, std::string_view module_path, const UseMap& use_map,
                const WalkContext& context, std::vector<graph::model::Entity>& entities,
                std::vector<graph::model::Relation>& relations);

// The first identifier of a text: from the first ASCII letter or "_", then letters, digits and "_".
std::string first_identifier(std::string_view text);
// Whether a trait name is one of the standard traits that get no `Implements` of their own.
bool is_standard_trait_name(std::string_view name);

}  // namespace vellix::analyze::syntax
