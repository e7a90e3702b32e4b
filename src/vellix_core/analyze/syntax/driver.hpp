// The per-file driver of the Rust analysis, in two passes. Pass 1 (`index_rust_file`) registers a
// file's functions in the workspace symbol table; pass 2 (`analyze_rust_file`), run only after pass 1
// has seen every file, emits the file's `Module` entity, walks its items and links the results with
// `ModuleContains` and `Tests`. A file that cannot be read as UTF-8 or does not parse gives nothing
// in either pass.
#pragma once

#include <string>
#include <vector>

#include "vellix_core/analyze/syntax/resolve.hpp"
#include "vellix_core/analyze/syntax/symbols.hpp"
#include "vellix_core/analyze/syntax/tree.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::analyze::syntax {

// Rust files larger than this are not read (the largest real ones are a few MB).
inline constexpr size_t kMaxRustFileBytes = 32u << 20;

struct RustFileInput {
  std::string path;            // absolute: the workspace root joined with the file's location
  std::string workspace_root;  // absolute
  std::string crate_name;      // as written in the manifest
  std::string crate_dir;       // the directory of the crate's manifest
  const CrateSet* workspace_crates = nullptr;
};

struct FileAnalysis {
  std::vector<graph::model::Entity> entities;
  std::vector<graph::model::Relation> relations;
};

void index_rust_file(const RustFileInput& file, SymbolTable& symbols);
FileAnalysis analyze_rust_file(const RustFileInput& file, const SymbolTable& symbols);
// Pass 2 over text already read (the path still gives the module and relative paths).
FileAnalysis analyze_rust_text(const RustFileInput& file, std::string_view text, const SymbolTable& symbols);

// The workspace-crate paths the `use` declarations among `items` (and their inline modules) import.
void collect_workspace_use_paths(const std::vector<Item>& items, std::vector<std::string>& out,
                                 const CrateSet* workspace_crates = nullptr);

}  // namespace vellix::analyze::syntax
