// doc_tree (core side): the "Code" root of the corpus. One node per crate, one per source file of
// the crate, and under each file the nodes of the entities defined in it (members of an impl,
// trait, struct or enum under their container), followed by residual chunks that hold the lines
// no entity covers. The files are those that symbol entities name and those that the workspace
// walk finds (the corpus source file list).
//
// Each file is read once, through the workspace confinement (entity_node.hpp), and its text is
// shared by all of its entity nodes and residual chunks; it is parsed at most once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "doc_tree/doc_tree.hpp"
#include "vellix_core/analyze/analysis.hpp"
#include "vellix_core/analyze/syntax/declarations.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/corpus/file_node_memo.hpp"
#include "vellix_core/corpus/links.hpp"
#include "vellix_core/graph/model.hpp"
#include "vellix_core/store/doc_tree_cache.hpp"

namespace vellix::doc_tree {

// The second part of a path whose first part is "crates", "apps" or "tools" (possibly empty);
// none for any other path.
std::optional<std::string> crate_name_from_path(std::string_view path);

// The sorted, distinct paths of the source files that entities name (not ignored, source
// extension, not excluded) and that the workspace walk finds. `walked`, when given, is that walk
// as the caller already took it (source_chunks::list_workspace_source_files under the same rules).
std::vector<std::string> list_corpus_source_files(std::span<const graph::model::Entity> entities,
                                                  const std::filesystem::path& root,
                                                  const workspace_ignore::WorkspaceIgnore& ignore,
                                                  const std::vector<std::string>* walked = nullptr);

// The lines an entity is taken to occupy in its file.
struct EntitySpan {
  uint64_t start = 1;  // at least 1
  uint64_t end = 1;    // at least start
  const graph::model::Entity* entity = nullptr;
};

// The span list position of the container that encloses spans[member]: a container-kind span
// starting strictly earlier and ending no earlier, the narrowest; then one whose id + "::" begins
// the member's id; then the smallest id; then the first. None for a container member or when no
// span encloses it.
std::optional<size_t> choose_parent_container(std::span<const EntitySpan> spans, size_t member);

// Removes (depth first) every "source_chunk" node whose lines its sibling "symbol" nodes cover
// for at least 80 %.
void prune_covered_source_chunks(std::vector<IndexNode>& nodes);

// The code root; adds 1 per crate node and 1 + the nodes below it per file node to
// stats.code_nodes. Never fails; the root may have no children.
IndexNode build_code_root(std::span<const graph::model::Entity> entities, const std::filesystem::path& root,
                          const EntityLinkMap& links, const FileFeatureLinkMap& file_links, DocTreeStats& stats);
// The same with the ignore rules and the corpus source file list already made (the corpus
// assembly shares them with its tag scan). With `reuse`, a file takes its node from
// reuse->earlier when that was built from the same inputs (file_node_memo.hpp), and the keys of
// every file are left in reuse->keys. With `known` (`tree_known`), a Rust (tree-sitter) file's
// chunks are cut at the declaration lines found there for its text (FileChunker).
IndexNode build_code_root(std::span<const graph::model::Entity> entities, const std::filesystem::path& root,
                          const workspace_ignore::WorkspaceIgnore& ignore, std::span<const std::string> source_files,
                          const EntityLinkMap& links, const FileFeatureLinkMap& file_links, DocTreeStats& stats,
                          FileNodeReuse* reuse = nullptr, const analyze::syntax::DeclarationLineTable* known = nullptr,
                          const analyze::TreeDeclarationLineTable* tree_known = nullptr);

// What a code-root build works out before it needs any link: the files grouped by crate (each
// with its symbol entities, in entity order) and, when `with_statuses`, the input status memo
// (each file's own status is asked where its node is built). The corpus assembly makes it beside
// the relation links: the entities' part while the source files are listed, then the files
// (add_code_root_files). It points into `entities`, which must outlive it.
class CodeRootPlan {
 public:
  CodeRootPlan();
  CodeRootPlan(CodeRootPlan&&) noexcept;
  CodeRootPlan& operator=(CodeRootPlan&&) noexcept;
  ~CodeRootPlan();
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend CodeRootPlan plan_code_root(std::span<const graph::model::Entity>, const std::filesystem::path&,
                                     const workspace_ignore::WorkspaceIgnore&, bool);
  friend void add_code_root_files(CodeRootPlan&, std::span<const std::string>);
  friend IndexNode build_code_root(CodeRootPlan, const std::filesystem::path&, const EntityLinkMap&,
                                   const FileFeatureLinkMap&, DocTreeStats&, FileNodeReuse*,
                                   const analyze::syntax::DeclarationLineTable*,
                                   const analyze::TreeDeclarationLineTable*);
};
// The plan of the entities' files alone; add_code_root_files completes it.
CodeRootPlan plan_code_root(std::span<const graph::model::Entity> entities, const std::filesystem::path& root,
                            const workspace_ignore::WorkspaceIgnore& ignore, bool with_statuses);
// Adds the corpus source files to a plan of the entities' files; once only.
void add_code_root_files(CodeRootPlan& plan, std::span<const std::string> source_files);
// Both steps at once.
CodeRootPlan plan_code_root(std::span<const graph::model::Entity> entities, const std::filesystem::path& root,
                            const workspace_ignore::WorkspaceIgnore& ignore, std::span<const std::string> source_files,
                            bool with_statuses);
// The code root from its plan, as the build above gives it; the statuses are used only with
// reuse->earlier.
IndexNode build_code_root(CodeRootPlan plan, const std::filesystem::path& root, const EntityLinkMap& links,
                          const FileFeatureLinkMap& file_links, DocTreeStats& stats, FileNodeReuse* reuse,
                          const analyze::syntax::DeclarationLineTable* known,
                          const analyze::TreeDeclarationLineTable* tree_known);

}  // namespace vellix::doc_tree
