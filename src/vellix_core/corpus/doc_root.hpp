// doc_tree (core side): the "Documentation" root of the corpus. The workspace's Markdown
// documentation (root README, docs/ and design/) as heading trees whose sections carry their
// section ids, depth and document metadata; then the documents the adapters extracted from other
// formats, rebuilt from their DesignDoc and DocSection entities and nested by the graph's
// containment relations, or by heading levels where those give no tree.
//
// Markdown is read again from the workspace (through the documentation loader's confined read);
// adapter documents come from the graph alone. Nothing here fails or prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "doc_tree/doc_tree.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/corpus/links.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/doc_tree_cache.hpp"

namespace vellix::doc_tree {

// The node metadata of a document or section, in this order: doc_source_kind, doc_title,
// doc_depth, doc_start_line, doc_end_line always; doc_heading_level when present; the three
// doc_has_* flags when true; doc_code_languages when any; the three counts when not 0;
// doc_references when any.
std::vector<std::pair<std::string, std::string>> document_metadata_pairs(const graph::model::DocumentMetadata& m);

// Gives every section of one Markdown document (recursively) its section id
// "doc-section::{path}#{node_id}", the section keys and metadata pairs, its parent's section id
// and the links stored under its id. The first call passes no parent and depth 1.
void annotate_markdown_sections(std::vector<IndexNode>& sections, std::string_view path, const EntityLinkMap& links,
                                std::optional<std::string_view> parent_section_id, uint64_t depth);

// The node of one adapter-extracted DocSection entity, without children. Its text is the
// entity's signature when that is not empty, else its description (none when both are empty),
// so that a section is always findable by what it holds.
IndexNode adapter_section_node(const graph::model::Entity& section, const EntityLinkMap& links);
// The same node under the name the search-index builder knows it by: one node, one text rule.
inline IndexNode document_section_node(const graph::model::Entity& section, const EntityLinkMap& links) {
  return adapter_section_node(section, links);
}

// Sets the child's doc_parent_section_id (the parent's entity_id, when it has one) and its
// doc_depth (the parent's doc_depth + 1, saturating; 2 when the parent has none that reads).
void inherit_parent_section(IndexNode& child, const std::map<std::string, std::string>& parent_metadata);

// Contained section id -> containing section id (the DocumentContains relations between two
// DocSections; a later relation wins).
using SectionContainment = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// Nests the section nodes of one adapter document, given in (line, id) order: by containment when
// a section is contained and the containment tree places a node, else by heading levels. Each
// sibling list of a containment tree is ordered by line (none first), then title; sections on a
// containment cycle that no root reaches are left out. The work is linear in the sections.
std::vector<IndexNode> nest_adapter_sections(std::vector<IndexNode> sections, const SectionContainment& containment);

// The documentation root (always returned; the corpus leaves it out when it has no children);
// adds every node below it to stats.doc_nodes. `ignore`, when given, is the workspace's ignore
// rules as loaded already: loading them again walks the tree for ignore files.
IndexNode build_documentation_root(const graph::EntityGraph& graph, const std::filesystem::path& root,
                                   const EntityLinkMap& links, DocTreeStats& stats,
                                   const workspace_ignore::WorkspaceIgnore* ignore = nullptr);

}  // namespace vellix::doc_tree
