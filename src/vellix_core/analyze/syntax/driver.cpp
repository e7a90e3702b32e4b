// analyze::syntax — the two-pass per-file driver of the Rust analysis (one file of the layer; see driver.hpp).
#include "vellix_core/analyze/syntax/driver.hpp"

#include <algorithm>

#include "base/os/fs.hpp"
#include "base/text.hpp"
#include "base/tree_sitter_languages.hpp"
#include "vellix_core/analyze/cargo.hpp"
#include "vellix_core/analyze/syntax/items.hpp"

namespace vellix::analyze::syntax {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;
using graph::model::Visibility;

namespace {

// Takes one Rust file from text to entities, relations and pending calls. extract_rust_text does
// the tree work in one parse: module entity, function table, use map, item walk, then containment
// and test links over the finished entity list. The entry points that read from disk load the text
// and delegate to those that take text. Calls are settled last, and the workspace table should be
// complete by then, or calls into files not yet merged can be missed.
std::optional<std::string> read_text(const std::string& path) {
  auto bytes = os::read_file(path, kMaxRustFileBytes);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

void sort_unique_paths(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The longest module id M of `modules` with `id` = M + "::" + something.
const std::string* enclosing_module(std::string_view id, const TextSet& modules) {
  // Scans from the right, so the first hit is the longest prefix: for `a::b::c` it tries `a::b`,
  // then `a`. The id itself is not tried, since `::` must follow the prefix.
  for (size_t p = id.size(); p-- > 0;) {
    if (p + 1 >= id.size() || id[p] != ':' || id[p + 1] != ':') continue;
    auto it = modules.find(id.substr(0, p));
    if (it != modules.end()) return &*it;
  }
  return nullptr;
}

}  // namespace

std::string over_parser_budget_reason(size_t bytes) {
  // Expects a text already found to be over a limit, so a size within bounds leaves the line
  // length as the cause.
  if (bytes > kMaxParsedRustBytes)
    return "file is " + std::to_string(bytes) + " bytes, above the " + std::to_string(kMaxParsedRustBytes) +
           " byte parser limit";
  return "a line is longer than the " + std::to_string(tree_sitter_languages::kMaxParsedLineBytes) +
         " byte parser limit";
}

void index_rust_file(const RustFileInput& file, SymbolTable& symbols) {
  std::optional<std::string> text = read_text(file.path);
  if (!text) return;
  symbols.merge(index_rust_text(file, *text));
}

SymbolTable index_rust_text(const RustFileInput& file, std::string_view text) {
  SymbolTable table;
  // A text that does not parse gives an empty table.
  if (std::optional<SourceFile> parsed = parse_module(text))
    table.add_items(parsed->items(), module_path_for_file(file.path, file.crate_dir, file.crate_name, file.layout));
  return table;
}

FileAnalysis analyze_rust_file(const RustFileInput& file, const SymbolTable& symbols) {
  std::optional<std::string> text = read_text(file.path);
  if (!text) return {};
  return analyze_rust_text(file, *text, symbols);
}

FileAnalysis analyze_rust_text(const RustFileInput& file, std::string_view text, const SymbolTable& symbols) {
  ExtractedRustFile extracted = extract_rust_text(file, text);
  // The file's own functions are seen even when the workspace table does not hold them yet.
  SymbolTable view = SymbolTable::overlay(symbols);
  // The merge goes into the overlay, not the caller's const table. It uses up `extracted.symbols`,
  // which settle_calls does not need.
  view.merge(std::move(extracted.symbols));
  settle_calls(extracted, view);
  return std::move(extracted.analysis);
}

void settle_calls(ExtractedRustFile& file, const SymbolTable& symbols) {
  settle_pending_calls(file.analysis.relations, file.pending_calls, symbols);
}

ExtractedRustFile extract_rust_text(const RustFileInput& file, std::string_view text) {
  ExtractedRustFile result;
  FileAnalysis& out = result.analysis;
  std::optional<SourceFile> parsed = parse_module(text);
  // The outer optional is filled on every path, so "parsed badly" (inner one empty) stays distinct
  // from "unknown" (outer one empty).
  result.declaration_lines.emplace(parsed ? file_declaration_lines(*parsed) : std::nullopt);
  if (!parsed) {
    if (!within_rust_parse_limits(text))
      out.report.reason = over_parser_budget_reason(text.size());
    else
      out.report.reason = is_statement_fragment(text) ? kStatementFragmentReason : kDoesNotParseReason;
    return result;
  }
  out.report.parsed = true;
  out.report.partly = parsed->has_errors();
  out.report.items_left_out = parsed->items_left_out();
  std::string mp = module_path_for_file(file.path, file.crate_dir, file.crate_name, file.layout);
  std::string relative = cargo::relative_path_text(file.path, file.workspace_root);

  Entity module;
  module.id = mp;
  module.kind = EntityKind::Module;
  module.file_path = relative;
  module.line = 1;
  module.end_line = cargo::line_count_at_least_one(text);
  module.description = "Rust module `" + mp + "`";
  module.visibility = Visibility::Public;
  out.entities.push_back(std::move(module));

  std::vector<Item> items = parsed->items();
  result.symbols.add_items(items, mp);
  UseMap use_map = build_use_map(items, mp, file.workspace_crates);
  std::vector<std::pair<std::string, std::string>> overrides;
  for (const Item& item : items) {
    if (item.kind != ItemKind::Mod) continue;
    Node name = item.node.field("name");
    if (!name) continue;
    // Such a module's name is mapped to the path its attributes give, so that references through
    // the name lead there. The pairs are applied after the use map is built and replace an import
    // of the same name.
    if (auto target = path_attribute_module_path(item.attrs, file.workspace_root, relative, file.crate_name,
                                                 file.crate_dir, file.layout))
      overrides.emplace_back(std::string(name.text()), std::move(*target));
  }
  for (auto& [name, target] : overrides) use_map[name] = target;  // later declarations win

  std::vector<std::string> use_paths;
  collect_workspace_use_paths(items, use_paths, file.workspace_crates);
  sort_unique_paths(use_paths);

  // The null symbol table and the `pending_calls` pointer make the walker defer calls. It records
  // positions in `relations`, and these stay valid because the steps below only append.
  WalkContext cx{file.crate_name,       file.crate_dir,        relative,   file.workspace_root, nullptr,
                 file.workspace_crates, &result.pending_calls, file.layout};
  walk_items(items, mp, use_map, cx, out.entities, out.relations);

  TextSet modules;
  for (const Entity& e : out.entities)
    if (e.kind == EntityKind::Module) modules.insert(e.id);
  for (const Entity& e : out.entities) {
    if (e.kind == EntityKind::File) continue;
    // A method `m::T::f` finds no module `m::T`, so the search falls back to `m`.
    if (const std::string* parent = enclosing_module(e.id, modules))
      out.relations.push_back({*parent, e.id, RelationKind::ModuleContains});
  }

  // Both lists point into `out.entities`, which must not grow until the loops below end.
  std::vector<const Entity*> tests;
  std::vector<const std::string*> targets;
  for (const Entity& e : out.entities) {
    if (e.kind == EntityKind::TestFunction)
      tests.push_back(&e);
    else if (e.kind != EntityKind::Module && e.kind != EntityKind::File)
      targets.push_back(&e.id);
  }
  for (const Entity* t : tests) {
    // Links each test with each target of the file, so 3 tests and 10 targets give up to 30
    // relations, plus one per test and imported path. The comparison prevents a self-link when a
    // target shares the test's id.
    for (const std::string* g : targets)
      if (*g != t->id) out.relations.push_back({t->id, *g, RelationKind::Tests});
    for (const std::string& u : use_paths) out.relations.push_back({t->id, u, RelationKind::Tests});
  }
  return result;
}

namespace {

void collect_use_paths(const std::vector<Item>& items, std::vector<std::string>& out, const CrateSet* crates,
                       size_t depth) {
  for (const Item& item : items) {
    if (item.kind == ItemKind::Mod) {
      Node body = item.node.field("body");
      if (body && depth < 256) collect_use_paths(items_of(body), out, crates, depth + 1);
    } else if (item.kind == ItemKind::Use) {
      std::optional<UseTree> tree = use_tree_of(item.node);
      if (!tree) continue;
      std::vector<std::string> paths;
      use_tree_paths(*tree, "", paths);
      // Removes repeats within one declaration only; the caller has to sort the whole list to drop
      // those between declarations.
      sort_unique_paths(paths);
      for (std::string& p : paths)
        if (workspace_rooted(p, crates)) out.push_back(std::move(p));
    }
  }
}

}  // namespace

void collect_workspace_use_paths(const std::vector<Item>& items, std::vector<std::string>& out,
                                 const CrateSet* workspace_crates) {
  collect_use_paths(items, out, workspace_crates, 0);
}

}  // namespace vellix::analyze::syntax
