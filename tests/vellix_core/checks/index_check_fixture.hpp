// A workspace whose artifacts (graph, DocTree, search index, feature catalog, cache manifest) are
// written by the real writers at the `.vellix/` fallbacks; by default they all agree.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/checks/index_check.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/search/search_fixture.hpp"
#include "vellix_core/store/doc_tree_cache.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::index_check::testing {

using doc_tree::DocTreeCorpusKind;
using vellix::testing::TempDir;

inline graph::Entity entity(std::string id, graph::EntityKind kind, std::string file) {
  graph::Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = std::move(file);
  return e;
}

// The title is copied from the id before the id is moved into node_id; with the two lines swapped,
// the title would be read from a moved-from string. A source of nullopt makes a node without a
// file.
inline doc_tree::IndexNode doc_node(std::string id, DocTreeCorpusKind kind, std::optional<std::string> source) {
  doc_tree::IndexNode n;
  n.title = id;
  n.node_id = std::move(id);
  n.kind = kind;
  n.source_path = std::move(source);
  return n;
}

// Holds the artifacts in memory as public fields that a test changes before it calls write_all().
// A later change reaches the disk only when the fields are written again.
class Workspace {
 public:
  Workspace() {
    t_.write("src/lib.rs", "fn parse() {}");
    t_.write("docs/a.md", "# A");
    graph.nodes = {entity("app::parse", graph::EntityKind::Function, "src/lib.rs"),
                   entity("app", graph::EntityKind::Module, "src/lib.rs")};
    // The stored number is set by hand and does not follow `nodes`, so a test that adds entities
    // leaves it at 2.
    graph.stats.total_nodes = 2;
    doc_tree::IndexNode md = doc_node("n2", DocTreeCorpusKind::Markdown, "docs/a.md");
    // The DocTree check reports a document node that lacks doc_source_kind, so the default node
    // carries it.
    md.metadata = {{"doc_source_kind", "markdown"}, {"doc_heading_title", "A"}};
    doc.structure = {doc_node("n1", DocTreeCorpusKind::Code, "src/lib.rs"), std::move(md)};
    catalog.schema_version = 1;
    cache.version = 4;
    cache.inputs.resize(2);
    // The index gets each required field, and its records refer to the two DocTree nodes above, so
    // that no reference is left unresolved.
    search_fields.assign(kRequiredSearchFields.begin(), kRequiredSearchFields.end());
    page_ids = {"n1", "n2"};
  }

  const std::string& root() const { return t_.path(); }
  std::string path(std::string_view rel) const { return t_ / rel; }
  void write(std::string_view rel, std::string_view content) const { t_.write(rel, content); }

  // ASSERT macros return from the function they stand in, so a failed write ends this call but not
  // the calling test. The directory comes first because the artifacts are placed inside it.
  void write_all() {
    ASSERT_TRUE(os::create_dirs(path(".vellix")).ok());
    ASSERT_TRUE(vxb::write_graph_snapshot_artifact(path(".vellix/graph.vx"), graph).ok());
    ASSERT_TRUE(vxb::write_doc_tree_document_artifact(path(".vellix/doc_tree.vx"), doc).ok());
    ASSERT_TRUE(vxb::write_feature_catalog_artifact(path(".vellix/feature-catalog.vx"), catalog).ok());
    ASSERT_TRUE(vxb::write_doc_tree_cache_manifest_artifact(path(".vellix/doc_tree-cache.vx"), cache).ok());
    write_search();
  }

  void write_search() {
    fulltext::Schema schema;
    for (const std::string& f : search_fields) schema.add_text_field(f, fulltext::Indexing::Raw, true);
    const fulltext::Schema built = schema.build().value();
    std::vector<fulltext::Document> docs;
    auto page = built.field("page_node_id");
    for (const std::string& id : page_ids) {
      fulltext::Document d;
      // A test may have dropped page_node_id from the schema; the lookup then fails and the record
      // is stored without a reference, but there is still one record for each entry of page_ids.
      if (page.ok()) d.add_text(*page, id);
      docs.push_back(std::move(d));
    }
    // The index is first written under the workspace root and then renamed to its place, which
    // needs the `.vellix` directory that write_all() creates.
    const std::string staged = search::testing::write_index_artifact(built, std::move(docs), t_, "search.vx");
    ASSERT_TRUE(os::rename_file(staged, path(".vellix/search.vx")).ok());
  }

  index_check::IndexCheckReport check(bool strict = false) const {
    return index_check::run_index_check(root(), strict);
  }

  graph::GraphSnapshot graph;
  doc_tree::DocTreeDocument doc;
  feature_catalog::FeatureCatalog catalog;
  doc_tree::DocTreeCacheManifest cache;
  std::vector<std::string> search_fields;
  std::vector<std::string> page_ids;

 private:
  TempDir t_;
};

}  // namespace vellix::index_check::testing
