// analyze::docs: the workspace's Markdown documentation in the graph.
//
// It lists the documentation files, loads them as heading trees and makes the DesignDoc and
// DocSection entities (design_docs.cpp), and finds what design documents and their sections refer
// to: decision records by number, other documents and sections by link, code items, endpoints,
// features, interface contracts, query-language clauses and Rust examples (docs.cpp). Nothing
// here fails or prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "doc_tree/doc_tree.hpp"
#include "vellix_core/analyze/analysis.hpp"
#include "vellix_core/analyze/cargo.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"

namespace vellix::analyze::docs {

// Documentation files are read whole; anything bigger is not documentation.
inline constexpr std::size_t kMaxDocumentBytes = 16u << 20;

// Whether the documentation walk takes the workspace-relative path `rel` (before the ignore
// rules): "README.md" at the root, or a name ending in ".md" (exact case, more than the
// extension) below docs/ or design/, but never the generated docs/adr-index.md and
// docs/feature-index.md.
bool is_documentation_path(std::string_view rel);

// README.md and the Markdown files below docs/ and design/ (the two generated indexes left out),
// workspace-relative with "/" separators, in byte order, unique.
std::vector<std::string> discover_documentation_files(const std::string& root);
std::vector<std::string> discover_documentation_files(const std::string& root,
                                                      const workspace_ignore::WorkspaceIgnore& ignore);

// The text of a documentation file given by its workspace-relative path: the path is confined
// to the root, only a regular file of at most `max_bytes` is read, and it must be UTF-8.
std::optional<std::string> read_document_text(const std::string& root, std::string_view rel,
                                              std::size_t max_bytes = kMaxDocumentBytes);

// --- what documents say, shared by the reference analysis and the stale-knowledge scan -----------

// Calls `found` with the four digits of every decision-record mention "ADR-NNNN" in `text`
// (any letter case), in text order. A mention stands on Unicode word boundaries, so
// "éADR-0042", "_ADR-0042" and "ADR-00421" are none.
void for_each_adr_mention(std::string_view text, const std::function<void(std::string_view digits)>& found);

// Whether a Markdown line opens a Rust example: after leading White_Space it starts with
// "```rust" (so "```rustc" too), and no comma-separated piece of the rest, taken after leading
// commas and trimmed, is exactly "ignore" or "compile_fail" (pieces are not trimmed: in
// "rust,no_run, ignore" the last piece is " ignore").
bool opens_rust_example(std::string_view line);
// Whether a line inside a fence closes it: after leading White_Space it starts with "```".
bool closes_fence(std::string_view line);

// --- references ----------------------------------------------------------------------------------

using EmittedSet = std::set<std::tuple<std::string, std::string, graph::model::RelationKind>>;

// GitHub-style heading anchor: "2. Getting Started!" gives "2-getting-started".
std::string heading_anchor_slug(std::string_view text);
// The workspace-relative path a link target names from the document at `doc_path`; none for
// URLs and mail links.
std::optional<std::string> resolve_doc_link(std::string_view doc_path, std::string_view target);
// The name occurs with no ASCII letter, digit, "_" or "-" directly on either side.
bool mentions_word(std::string_view text, std::string_view name);
// Short name (text after the last "::") to id, for the short names exactly one code id has.
std::unordered_map<std::string, std::string> unique_short_names(const std::vector<graph::model::Entity>& entities);
// The same for the short names in `names` alone (every name when null).
std::unordered_map<std::string, std::string> unique_short_names(const std::vector<graph::model::Entity>& entities,
                                                                const std::unordered_set<std::string_view>* names);
// DesignDoc file path to id; a later document with the same path wins.
std::unordered_map<std::string, std::string> design_doc_index(const std::vector<graph::model::Entity>& entities);
// (key, id) pairs by which documents may cite an interface entity; sorted, unique.
std::vector<std::pair<std::string, std::string>> contract_keys(const graph::model::Entity& entity);
void push_reference(const std::string& from, const std::string& to, graph::model::RelationKind kind,
                    EmittedSet& emitted, std::vector<graph::model::Relation>& out);

std::vector<graph::model::Relation> analyze_doc_references(const std::string& root,
                                                           const std::vector<graph::model::Entity>& entities);

// ---- Documentation files as heading trees, and the design-document analyzer ----

struct DocumentationFile {
  doc_tree::DocTreeDocument document;
  std::string path;  // workspace-relative
  std::string name;  // last segment without trailing ".md"s
  std::string text;
  uint64_t line_count = 1;
};

// "guide.md" gives "guide", "notes.md.md" gives "notes".
std::string document_name(std::string_view path);
// The first non-blank line without its leading "#"s, trimmed and cut as a heading title is
// (doc_tree::markdown::cut_title); `name` when there is none.
std::string document_title(std::string_view text, std::string_view name);

// The files of the discovery list, in its order; unreadable, non-UTF-8 and empty files are left out.
std::vector<DocumentationFile> load_documentation_files(const std::string& root,
                                                        const doc_tree::MarkdownTreeOptions& options);
std::vector<DocumentationFile> load_documentation_files(const std::string& root,
                                                        const doc_tree::MarkdownTreeOptions& options,
                                                        const workspace_ignore::WorkspaceIgnore& ignore);

WorkspaceAnalysis analyze_design_docs(const std::string& root);
// The same with the ignore rules and the workspace crates already found.
WorkspaceAnalysis analyze_design_docs(const std::string& root, const workspace_ignore::WorkspaceIgnore& ignore,
                                      const std::vector<cargo::WorkspaceCrate>& crates);

}  // namespace vellix::analyze::docs
