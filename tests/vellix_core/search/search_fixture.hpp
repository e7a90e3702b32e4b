// Small graphs and DocTree documents shared by the search tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "doc_tree/doc_tree.hpp"
#include "fulltext/directory.hpp"
#include "fulltext/writer.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/search/build.hpp"

namespace vellix::search::testing {

// The defaults describe an entity with no source position, as the feature in the fixture graph
// has. End line and signature have no parameter and are set on the result before it is added.
inline graph::Entity entity(std::string id, graph::EntityKind kind, std::string file = "", uint64_t line = 0,
                            std::string description = "") {
  graph::Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = std::move(file);
  e.line = line;
  e.description = std::move(description);
  return e;
}

// A failed ASSERT returns from the function it stands in, which must therefore return void. The
// failure is recorded, but the caller goes on to its next statement.
inline void add(graph::EntityGraph& g, graph::Entity e) { ASSERT_TRUE(g.add_node(std::move(e)).ok()); }

inline void relate(graph::EntityGraph& g, std::string from, std::string to, graph::RelationKind kind) {
  // Success alone is not enough: the graph must also report that the relation was added, so a call
  // that succeeds without adding one fails here.
  auto r = g.add_relation(graph::Relation{std::move(from), std::move(to), kind});
  ASSERT_TRUE(r.ok() && r->added());
}

// Leaving out the text gives a node with no text at all, which is distinct from one with empty
// text. The structural nodes use this.
inline doc_tree::IndexNode node(std::string title, std::optional<std::string> text = std::nullopt) {
  doc_tree::IndexNode n;
  n.title = std::move(title);
  n.text = std::move(text);
  return n;
}

// The fixture graph: two functions with a call, a Markdown section, a feature implemented by
// a function.
inline void fill_fixture_graph(graph::EntityGraph& g) {
  // All entities go in before the relations that name them by id, so both ends exist when relate
  // runs.
  graph::Entity parse = entity("app::parse", graph::EntityKind::Function, "src/lib.rs", 3, "Parses input");
  parse.end_line = 5;
  parse.signature = "fn parse()";
  add(g, std::move(parse));
  add(g, entity("app::helper", graph::EntityKind::Function, "src/lib.rs", 8));
  add(g, entity("doc-section::guide", graph::EntityKind::DocSection, "docs/guide.md", 1, "Guide"));
  add(g, entity("feature::search", graph::EntityKind::Feature, "", 0, "Search the corpus"));
  relate(g, "app::parse", "app::helper", graph::RelationKind::Calls);
  relate(g, "feature::search", "app::parse", graph::RelationKind::FeatureImplementedBy);
}

// The fixture DocTree: structural nodes, a symbol node with entity_id, a residual chunk, a
// Markdown section that matches a doc-section entity, a markdown-kind node at notes.txt and a
// feature node.
inline doc_tree::DocTreeDocument fixture_doc_tree() {
  using doc_tree::DocTreeCorpusKind;
  // The tree is built from the leaves up. Each node is complete before it is moved into its
  // parent's list, so later changes to a moved node would not reach the document.
  doc_tree::IndexNode symbol = node("app::parse", "fn parse() {}");
  symbol.kind = DocTreeCorpusKind::Code;
  symbol.source_path = "src/lib.rs";
  symbol.line_num = 3;
  symbol.end_line = 5;
  symbol.metadata = {{"entity_id", "app::parse"}, {"chunk_role", "symbol"}};
  symbol.links = {
      doc_tree::DocTreeLink::make("Calls", "app::helper")
          .with_provenance(
              {.analyzer = "rust", .file_path = "", .line = 4, .confidence = "high", .detail = std::nullopt})};

  // Unlike the symbol, this chunk has no entity_id. The lines in the title repeat line_num and
  // end_line and must be kept in step.
  doc_tree::IndexNode residual = node("src/lib.rs residual lines 10-12", "// tail");
  residual.kind = DocTreeCorpusKind::Code;
  residual.source_path = "src/lib.rs";
  residual.line_num = 10;
  residual.end_line = 12;

  doc_tree::IndexNode file = node("src/lib.rs");
  file.kind = DocTreeCorpusKind::Code;
  file.source_path = "src/lib.rs";
  file.summary = "lib";
  file.nodes = {std::move(symbol), std::move(residual)};

  doc_tree::IndexNode krate = node("crate::app", "crate root");
  krate.kind = DocTreeCorpusKind::Code;
  krate.nodes = {std::move(file)};

  doc_tree::IndexNode code = node("Code");
  code.kind = DocTreeCorpusKind::Code;
  code.summary = "All code";
  code.nodes = {std::move(krate)};

  doc_tree::IndexNode guide = node("Guide", "Welcome");
  guide.kind = DocTreeCorpusKind::Markdown;
  guide.source_path = "docs/guide.md";
  guide.line_num = 1;
  guide.end_line = 9;
  // Metadata values are strings, even for a number or a boolean.
  guide.metadata = {{"doc_depth", "1"}, {"doc_has_table", "false"}};

  doc_tree::IndexNode notes = node("Notes", "plain notes");
  notes.kind = DocTreeCorpusKind::Markdown;
  notes.source_path = "notes.txt";
  notes.line_num = 2;

  doc_tree::IndexNode docs = node("Documentation");
  docs.kind = DocTreeCorpusKind::Documentation;
  docs.nodes = {std::move(guide), std::move(notes)};

  // The title is the bare name; the graph's id for the feature appears only in the metadata.
  doc_tree::IndexNode feature = node("search", "Search feature");
  feature.kind = DocTreeCorpusKind::Feature;
  feature.metadata = {{"feature_id", "feature::search"}, {"feature_state", "done"}};

  doc_tree::IndexNode features = node("Features");
  features.kind = DocTreeCorpusKind::Feature;
  features.nodes = {std::move(feature)};

  return doc_tree::DocTreeDocument::make("corpus", "Corpus", DocTreeCorpusKind::Corpus,
                                         {std::move(code), std::move(docs), std::move(features)});
}

// A search artifact holding an index of `schema` with the given documents, written directly.
inline std::string write_index_artifact(const fulltext::Schema& schema, std::vector<fulltext::Document> docs,
                                        const vellix::testing::TempDir& t, const std::string& name) {
  // The suffix keeps the staging directory apart from the artifact, which is written under the
  // plain name in the same place.
  const std::string staging = t / (name + ".stage");
  EXPECT_TRUE(os::create_dir(staging).ok());
  {
    // The inner scope ends the lives of the writer and the directory before the files are packed.
    // Commit comes before close, and both come before packing, so that the payload holds a
    // finished index.
    fulltext::FsDirectory dir(staging);
    auto writer = fulltext::IndexWriter::create(dir, schema);
    // The function returns a value, so the fatal ASSERT macros cannot be used here; EXPECT records
    // a failure and execution goes on.
    EXPECT_TRUE(writer.ok());
    for (fulltext::Document& d : docs) EXPECT_TRUE(writer->add_document(std::move(d)).ok());
    EXPECT_TRUE(writer->commit().ok());
    EXPECT_TRUE(writer->close().ok());
  }
  auto payload = pack_index_files(staging);
  EXPECT_TRUE(payload.ok());
  const std::string path = t / name;
  // If packing failed, an empty payload is written and the path is still returned, but the EXPECT
  // above has already failed the test.
  EXPECT_TRUE(vxb::write_raw_artifact_file(path, vxb::ArtifactKind::Search, 4, payload.value_or("")).ok());
  return path;
}

}  // namespace vellix::search::testing
