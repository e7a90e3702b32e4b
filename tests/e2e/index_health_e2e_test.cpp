// The built `vellix` program's `index-health` command: a workspace never rebuilt, one with every
// artifact, and artifacts that are damaged or of the wrong file type, which only ever show as
// missing (or present with no records), never as an error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "e2e/artifact_workspace.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/search/build.hpp"
#include "vellix_core/search/execution.hpp"
#include "vellix_core/store/doc_tree_cache.hpp"

namespace index_health_e2e_test {

using vellix::testing::ArtifactWorkspace;
using vellix::testing::ProgramRun;

// The tests put this start, the lines that vary and kFilters together, so the whole text output is
// compared and an extra or missing line fails.
const std::string kHeader = "Index Health\n============\nschema_version: 4\n";
// The JSON array in NeverRebuilt spells out the same eleven names in the same order, so a change
// to the filters has to be made in both places.
const std::string kFilters =
    "structured_filters: chunk_role, feature_phase, feature_source, feature_state, doc_source_kind, "
    "doc_code_languages, doc_has_table, doc_has_list, doc_has_code, doc_references, link_kinds\n";

TEST(IndexHealthE2e, NeverRebuilt) {
  const ArtifactWorkspace ws;
  const ProgramRun r = ws.run({"index-health"});
  // Missing artifacts are a finding to report and not a failure, so the status stays 0 and the
  // error stream empty.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kHeader +
                       "graph: missing (0 bytes)\n"
                       "doc_tree: missing (0 nodes)\n"
                       "feature_catalog: missing (0 features, 0 tags)\n"
                       "search: missing (0 records)\n"
                       "cache: missing version=None inputs=0 bytes=0\n" +
                       kFilters);

  const ProgramRun json = ws.run({"index-health", "--format", "json"});
  EXPECT_EQ(json.status, 0);
  // The exact text fixes the key order, which differs from the text form: here feature_catalog
  // comes before doc_tree. The version that prints as None in text is null here, and so are the
  // stats of a cache that does not exist.
  EXPECT_EQ(json.out,
            "{\n  \"schema_version\": 4,\n  \"graph_exists\": false,\n  \"graph_bytes\": 0,\n"
            "  \"feature_catalog_exists\": false,\n  \"feature_catalog_features\": 0,\n  \"feature_catalog_tags\": 0,\n"
            "  \"doc_tree_exists\": false,\n  \"doc_tree_nodes\": 0,\n  \"search_exists\": false,\n"
            "  \"search_records\": 0,\n  \"structured_filters\": [\n    \"chunk_role\",\n    \"feature_phase\",\n"
            "    \"feature_source\",\n    \"feature_state\",\n    \"doc_source_kind\",\n    \"doc_code_languages\",\n"
            "    \"doc_has_table\",\n    \"doc_has_list\",\n    \"doc_has_code\",\n    \"doc_references\",\n"
            "    \"link_kinds\"\n  ],\n  \"cache\": {\n    \"exists\": false,\n    \"version\": null,\n"
            "    \"input_count\": 0,\n    \"total_input_bytes\": 0,\n    \"stats\": null\n  }\n}\n");

  // A format the command does not know is a usage error with status 2, and no part of the report
  // is printed.
  const ProgramRun bad = ws.run({"index-health", "--format", "yaml"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "Error: unknown output format `yaml`\nValid formats: text, json\n");
}

TEST(IndexHealthE2e, EveryArtifactPresent) {
  const ArtifactWorkspace ws;
  namespace dt = vellix::doc_tree;
  ws.write_graph(".vellix/graph.vx",
                 {vellix::testing::entity("app::run", vellix::graph::EntityKind::Function, "src/lib.rs")});
  // Three headings give the three nodes expected below; the second-level heading counts like the
  // others.
  ws.write_doc_tree(".vellix/doc_tree.vx", "# One\ntext\n## Two\nmore\n## Three\nlast\n");
  vellix::feature_catalog::FeatureCatalog catalog;
  catalog.schema_version = 1;
  // The counts are set by hand while no feature or tag is added, so the expected "3 features, 5
  // tags" shows that the command prints the stored counts.
  catalog.feature_count = 3;
  catalog.tag_count = 5;
  ASSERT_TRUE(vellix::vxb::write_feature_catalog_artifact(ws / ".vellix/feature-catalog.vx", catalog).ok());
  dt::DocTreeCacheManifest cache;
  cache.version = 4;
  // The third value of each input is its size: 10 + 20 gives the expected bytes=30, and the two
  // entries give inputs=2.
  cache.inputs = {{"a.md", "0", 10}, {"b.md", "1", 20}};
  ASSERT_TRUE(vellix::vxb::write_doc_tree_cache_manifest_artifact(ws / ".vellix/doc_tree-cache.vx", cache).ok());
  // The search index is built from the graph and DocTree read back from disk, so both artifacts
  // have to be written before this point.
  const auto doc = vellix::vxb::read_doc_tree_document_artifact(ws / ".vellix/doc_tree.vx");
  ASSERT_TRUE(doc.ok());
  auto graph = vellix::graph::EntityGraph::load_from_artifact(ws / ".vellix/graph.vx");
  ASSERT_TRUE(graph.ok());
  ASSERT_TRUE(vellix::search::build_search_index(*graph, ws / ".vellix/search.vx", *doc).ok());
  // The number of records depends on how the index is built, so it is read through the library and
  // compared with what the program prints.
  const auto records = vellix::search::search_record_count(ws / ".vellix/search.vx");
  ASSERT_TRUE(records.ok());
  // Zero is also what the command prints for an index it cannot open, so a count above zero is
  // needed to tell the two cases apart.
  ASSERT_GT(*records, 0u);
  // The size of the encoded graph is taken from the file itself, so a change in the encoding does
  // not break the expected text.
  const auto graph_bytes = vellix::os::stat(ws / ".vellix/graph.vx", true);
  ASSERT_TRUE(graph_bytes.ok());

  const ProgramRun r = ws.run({"index-health"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kHeader + "graph: present (" + std::to_string(graph_bytes->size) +
                       " bytes)\n"
                       "doc_tree: present (3 nodes)\n"
                       "feature_catalog: present (3 features, 5 tags)\n"
                       "search: present (" +
                       std::to_string(*records) +
                       " records)\n"
                       "cache: present version=Some(4) inputs=2 bytes=30\n" +
                       kFilters);
  const ProgramRun json = ws.run({"index-health", "--format", "json"});
  // The match ends at the opening brace of stats: with a cache present it must be an object and
  // not null, but its contents are left open.
  EXPECT_NE(json.out.find("  \"cache\": {\n    \"exists\": true,\n    \"version\": 4,\n    \"input_count\": 2,\n"
                          "    \"total_input_bytes\": 30,\n    \"stats\": {\n"),
            std::string::npos)
      << json.out;
}

TEST(IndexHealthE2e, DamagedArtifactsAreMissingOrEmpty) {
  const ArtifactWorkspace ws;
  // A DocTree whose last byte is changed fails its checksum: missing.
  ws.write_doc_tree(".vellix/doc_tree.vx", "# One\ntext\n");
  auto bytes = vellix::os::read_file(ws / ".vellix/doc_tree.vx", 1 << 20);
  ASSERT_TRUE(bytes.ok());
  // XOR with a nonzero value always changes the byte, whatever it was, and the file keeps its
  // length. Only the content is wrong, not the size.
  bytes->back() = static_cast<char>(bytes->back() ^ 0x5a);
  ws.write(".vellix/doc_tree.vx", *bytes);
  // A search artifact that cannot be opened is present with no records, a directory at the
  // graph's path is missing, and so is an undecodable catalog.
  ws.write(".vellix/search.vx", "not an index");
  ASSERT_TRUE(vellix::os::create_dirs(ws / ".vellix/graph.vx").ok());
  ws.write(".vellix/feature-catalog.vx", "garbage");
  // The same bytes as the catalog's give a different result: the cache is reported as present
  // because the file exists, with version None and zero counts because it cannot be decoded.
  ws.write(".vellix/doc_tree-cache.vx", "garbage");

  const ProgramRun r = ws.run({"index-health"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Two rules meet here. The search index and the cache count as present once their file exists,
  // while the DocTree and the catalog must also decode.
  EXPECT_EQ(r.out, kHeader +
                       "graph: missing (0 bytes)\n"
                       "doc_tree: missing (0 nodes)\n"
                       "feature_catalog: missing (0 features, 0 tags)\n"
                       "search: present (0 records)\n"
                       "cache: present version=None inputs=0 bytes=0\n" +
                       kFilters);
}

TEST(IndexHealthE2e, FifosAreNeverWaitedOn) {
  const ArtifactWorkspace ws;
  // mkfifo creates only the last part of a path, so .vellix has to exist first.
  ASSERT_TRUE(vellix::os::create_dirs(ws / ".vellix").ok());
  // Opening a FIFO for reading normally blocks until some process opens it for writing, and none
  // does here. A plain open of any of these five paths would hang the command.
  for (const char* name : {"graph.vx", "doc_tree.vx", "search.vx", "feature-catalog.vx", "doc_tree-cache.vx"})
    ASSERT_EQ(mkfifo((ws / ".vellix/" + name).c_str(), 0600), 0) << name;
  // The program is started directly and not through ws.run so that a time limit can be set: a
  // blocked open then fails this test after 20 seconds and does not stall the whole run.
  const auto r =
      vellix::testing::run_program({VELLIX_BIN_PATH, "index-health"}, "", ws.root(), {.timeout_seconds = 20});
  EXPECT_EQ(r.exit_code, 0);
  // The result is the same as for damaged files: the search index and the cache are present but
  // empty, the other three missing.
  EXPECT_EQ(r.out, kHeader +
                       "graph: missing (0 bytes)\n"
                       "doc_tree: missing (0 nodes)\n"
                       "feature_catalog: missing (0 features, 0 tags)\n"
                       "search: present (0 records)\n"
                       "cache: present version=None inputs=0 bytes=0\n" +
                       kFilters);
}

}  // namespace index_health_e2e_test
