// analyze::analysis: what the analyzers hand back to the pipeline. The analyzers include this
// header, not the pipeline's, so that no analyzer depends on the step that calls it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/os/walk.hpp"
#include "vellix_core/analyze/cargo.hpp"
#include "vellix_core/analyze/syntax/declarations.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/graph/model.hpp"

namespace vellix::analyze {

// What the Rust parser left out of one run: files analysed only in part (their items with syntax
// errors dropped), the items so dropped, and the files that gave no `Module` entity, with why.
struct RustParseSummary {
  uint64_t files_partly_analysed = 0;
  uint64_t items_left_out = 0;
  uint64_t files_not_parsed = 0;
  std::vector<std::pair<std::string, std::string>> not_parsed;  // (relative path, reason), file order
};

// The rebuild's summary of the above: nothing when the parser left nothing out; otherwise
// "Rust parser: {p} files partly analysed ({i} items left out), {n} files without their module",
// then "  without module: {path}: {reason}" for the first `examples` of those files.
std::vector<std::string> rust_parse_report_lines(const RustParseSummary& summary, std::size_t examples = 5);

// Where one of two entities with the same id came from.
struct EntityPlace {
  graph::model::EntityKind kind = graph::model::EntityKind::Function;
  std::string file_path;
  uint64_t line = 0;

  friend bool operator==(const EntityPlace&, const EntityPlace&) = default;
};

// An entity an analyzer left out itself because an earlier one of its output had the id (a second
// overload, a redefinition): the rebuild reports these with the repeats the graph refuses.
struct IdCollision {
  std::string id;
  EntityPlace kept;
  EntityPlace dropped;

  friend bool operator==(const IdCollision&, const IdCollision&) = default;
};

// What one tree-sitter parse of a file found for the corpus's chunk cuts: the grammar (its
// tree_sitter_languages name) and the text it parsed (length and FNV-1a 64), and the declaration
// lines of the tree, none when the tree has an error or holds no declaration.
struct TreeDeclarationLines {
  std::string_view grammar;
  uint64_t text_size = 0;
  uint64_t text_digest = 0;
  std::optional<std::vector<uint64_t>> lines;

  friend bool operator==(const TreeDeclarationLines&, const TreeDeclarationLines&) = default;
};
// By workspace-relative path ("/" separators).
using TreeDeclarationLineTable = std::unordered_map<std::string, TreeDeclarationLines>;

// Entities and relations in the order an analyzer produced them.
struct WorkspaceAnalysis {
  std::vector<graph::model::Entity> entities;
  std::vector<graph::model::Relation> relations;
  RustParseSummary rust_parse;
  std::vector<IdCollision> id_collisions;  // in the order met
  // Workspace paths (as on disk) that every walk leaves out because their names are not UTF-8.
  std::vector<std::string> names_not_utf8;
  cargo::PackageCounts packages;  // where the Cargo packages analysed came from
  // The declaration lines of every Rust file this run parsed (not those taken from a memo), by
  // workspace-relative path: the corpus cuts its chunks with them instead of parsing again.
  syntax::DeclarationLineTable rust_declaration_lines;
  // The same for the files the code adapters parsed with tree-sitter.
  TreeDeclarationLineTable tree_declaration_lines;
};

// The rebuild's line about them: nothing when there are none; otherwise "Warning: left out {n}
// file(s) or directories whose names are not UTF-8: {names}", with the first `examples` names,
// each byte outside printable ASCII written as \xNN, joined with ", ".
std::vector<std::string> names_not_utf8_report_lines(const std::vector<std::string>& names, std::size_t examples = 5);

// A Rust source file of the workspace with the crate it belongs to.
struct RustSourceFile {
  std::string path;           // absolute, as the walk yields it
  std::string relative_path;  // "/" separators
  std::string crate_name;
  std::string crate_dir;
  // The crate's declared targets, shared by its files; none: the conventional layout.
  std::shared_ptr<const syntax::CrateLayout> layout{};
};

// Every regular file below the root that the ignore rules let through (os::walk_files under
// WorkspaceIgnore::is_ignored), in walk order, and the on-disk paths that walk left out because
// their names are not UTF-8: the one walk of a run, which the steps that want a kind of file
// filter for themselves instead of walking the tree again.
struct WorkspaceFiles {
  std::vector<os::WalkedFile> files;
  std::vector<std::string> names_not_utf8;

  // What a step that read a listed file whole as UTF-8 text (up to the 32 MiB the analyzers
  // read) saw of the words the later analyzers look for, so that they need not read the file
  // again only to find the word missing. A file without a note is read as before.
  struct TextNote {
    bool may_hold_tags = true;       // the feature-tag opener occurs in the text
    bool may_declare_fields = true;  // the schema-field statement's keyword occurs in it
  };
  std::unordered_map<std::string, TextNote> text_notes;  // by the listed file's `path`

  const TextNote* note_of(const std::string& path) const {
    auto it = text_notes.find(path);
    return it == text_notes.end() ? nullptr : &it->second;
  }
};
WorkspaceFiles list_workspace_files(const std::string& root, const workspace_ignore::WorkspaceIgnore& ignore);
// The same, the directories listed ahead on the pool and kept in `listings`, which may hold
// listings of the same tree taken before (WorkspaceIgnore::load's).
WorkspaceFiles list_workspace_files(const std::string& root, const workspace_ignore::WorkspaceIgnore& ignore,
                                    os::DirectoryListings& listings);
// Whether a walk that asks the rules about a file's text form too (FileWalkOptions::
// recheck_text_form) keeps this listed file: its text form is its on-disk path, or not ignored.
bool text_form_kept(const os::WalkedFile& file, const workspace_ignore::WorkspaceIgnore& ignore);

// The `.rs` regular files under `root` (ignored entries and target directories left out), each
// attributed to the crate with the longest directory that contains it (ties: the first in list
// order); files in no crate are dropped. Walk order (sorted by name bytes).
std::vector<RustSourceFile> collect_rust_source_files(const std::string& root,
                                                      const std::vector<cargo::WorkspaceCrate>& crates,
                                                      const workspace_ignore::WorkspaceIgnore& ignore);
// The same taken from the run's listing of `root` under the same rules.
std::vector<RustSourceFile> collect_rust_source_files(const std::vector<cargo::WorkspaceCrate>& crates,
                                                      const WorkspaceFiles& listing);

// What the statement dispatch analyzer gives back.
struct DispatchAnalysis {
  std::vector<graph::model::Relation> relations;
  std::map<std::string, std::vector<std::string>> read_fields_by_function;
  uint64_t statement_arm_count = 0;
};

}  // namespace vellix::analyze
