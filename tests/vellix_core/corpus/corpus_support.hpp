// Helpers shared by the corpus assembly, documentation root, feature root and cache tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "doc_tree/doc_tree.hpp"
#include "vellix_core/corpus/corpus.hpp"
#include "vellix_core/corpus/corpus_cache.hpp"
#include "vellix_core/corpus/walk.hpp"
#include "vellix_core/graph/graph.hpp"

namespace vellix::doc_tree::corpus_testing {

using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::RelationKind;

inline Entity entity(std::string id, EntityKind kind, std::string path = "", uint64_t line = 0,
                     std::optional<uint64_t> end_line = std::nullopt, std::string description = "") {
  Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = std::move(path);
  e.line = line;
  e.end_line = end_line;
  e.description = std::move(description);
  return e;
}

inline void add(graph::EntityGraph& g, Entity e) { (void)g.add_node(std::move(e)); }
inline void relate(graph::EntityGraph& g, std::string from, std::string to, RelationKind kind) {
  auto r = g.add_relation({std::move(from), std::move(to), kind});
  ASSERT_TRUE(r && r->added());
}

// The earlier file nodes that a rebuild of the workspace at `root` which analyses again takes from
// the stored DocTree at `doc_tree_path` (the memo's nodes), read as that rebuild reads them.
inline std::optional<EarlierFileNodes> earlier_file_nodes_of_rebuild(const std::string& root,
                                                                     const std::string& doc_tree_path) {
  StoredCorpusRead read = StoredCorpusRead::start(doc_tree_path);
  read.want_document();
  read.want_file_nodes(root);
  return read.take().earlier;
}

// A stand-in for the feature analyzer's tag-scan rules: "target/" paths are excluded, and a
// line is a tag comment when it holds "@feature(" after a leading "//" or "#".
inline FeatureTagScanRules test_tag_rules() {
  return {
      [](std::string_view path) { return path.starts_with("target/"); },
      [](std::string_view, std::string_view line, bool inside_block) {
        EXPECT_FALSE(inside_block);
        std::string_view t = text::trim(line);
        return line.find("@feature(") != std::string_view::npos && (t.starts_with("//") || t.starts_with("#"));
      },
  };
}

inline const IndexNode* find_titled(std::span<const IndexNode> roots, std::string_view title) {
  const IndexNode* found = nullptr;
  walk_nodes(roots, [&](const IndexNode& n, size_t) {
    if (n.title != title) return false;
    found = &n;
    return true;
  });
  return found;
}

inline std::string meta(const IndexNode& n, const std::string& key) {
  auto it = n.metadata.find(key);
  return it == n.metadata.end() ? "<none>" : it->second;
}

// One line per node: indentation and title.
inline std::string outline(std::span<const IndexNode> roots) {
  std::string out;
  walk_nodes(roots, [&](const IndexNode& n, size_t depth) {
    out.append(2 * depth, ' ');
    out += n.title;
    out += '\n';
    return false;
  });
  return out;
}

}  // namespace vellix::doc_tree::corpus_testing
