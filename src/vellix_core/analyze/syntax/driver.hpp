// The per-file driver of the Rust analysis, in two passes. Pass 1 (`index_rust_file`) registers a
// file's functions in the workspace symbol table; pass 2 (`analyze_rust_file`), run only after pass 1
// has seen every file, emits the file's `Module` entity, walks its items and links the results with
// `ModuleContains` and `Tests`. A file that cannot be read as UTF-8 or does not parse gives nothing
// in either pass; a file whose tree has syntax errors gives its clean items (see `parse_module`:
// its `Module` entity even when every item holds an error), and the per-file `ParseReport` says what
// was left out.
//
// A rebuild parses each file once: `extract_rust_text` does pass 1's and pass 2's tree work together
// and keeps the calls of each body as candidates; `settle_calls`, run once every file's table is in
// the workspace table, turns them into the `Calls` relations pass 2 would have given, in its order.
#pragma once

#include <string>
#include <vector>

#include "vellix_core/analyze/syntax/declarations.hpp"
#include "vellix_core/analyze/syntax/references.hpp"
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
  const CrateLayout* layout = nullptr;  // the crate's declared targets; none: the conventional layout
};

// How a file fared in the parser.
struct ParseReport {
  bool parsed = false;          // the file gave its `Module` entity
  bool partly = false;          // parsed, with items left out for syntax errors
  uint32_t items_left_out = 0;  // item-level nodes left out (see `SourceFile::items_left_out`)
  std::string reason;           // why a file that did not parse gave nothing
};

struct FileAnalysis {
  std::vector<graph::model::Entity> entities;
  std::vector<graph::model::Relation> relations;
  ParseReport report;
};

// The reason texts of `ParseReport`; the first for a text of `bytes` over the parser's size or
// line limit.
std::string over_parser_budget_reason(size_t bytes);
inline constexpr std::string_view kDoesNotParseReason = "does not parse";
inline constexpr std::string_view kStatementFragmentReason = "a fragment of statements (for `include!`), not a module";

void index_rust_file(const RustFileInput& file, SymbolTable& symbols);
// Pass 1 over text already read: the file's own table, for `SymbolTable::merge` in file order.
SymbolTable index_rust_text(const RustFileInput& file, std::string_view text);
FileAnalysis analyze_rust_file(const RustFileInput& file, const SymbolTable& symbols);
// Pass 2 over text already read (the path still gives the module and relative paths).
FileAnalysis analyze_rust_text(const RustFileInput& file, std::string_view text, const SymbolTable& symbols);

// One parse of a file, for the rebuild: its own function table (to merge into the workspace table
// in file order) and its analysis, whose `Calls` wait for the complete table. The tree is gone.
struct ExtractedRustFile {
  SymbolTable symbols;
  FileAnalysis analysis;
  std::vector<PendingCalls> pending_calls;
  // file_declaration_lines of the parse (none when it did not parse cleanly), for the corpus;
  // unknown for a file taken from a memo.
  std::optional<std::optional<std::vector<uint64_t>>> declaration_lines;
};
ExtractedRustFile extract_rust_text(const RustFileInput& file, std::string_view text);
// Adds the file's `Calls` relations as resolved against `symbols`, where pass 2 would have put them.
void settle_calls(ExtractedRustFile& file, const SymbolTable& symbols);

// The workspace-crate paths the `use` declarations among `items` (and their inline modules) import.
void collect_workspace_use_paths(const std::vector<Item>& items, std::vector<std::string>& out,
                                 const CrateSet* workspace_crates = nullptr);

}  // namespace vellix::analyze::syntax
