/*
 * Checks the workspace index check from its single rules up to whole reports. The first tests call
 * the path, remediation and status functions directly; the later ones mostly change the fields of
 * a Workspace, write its artifacts and compare what run_index_check returns. Findings are compared
 * as ordered lists, so their order (graph, DocTree, search, feature catalog, cache) is pinned
 * along with their text. Two tests set a shortcut against the plain check of the written files and
 * demand equal reports: search results handed over by the build, and a check started ahead on data
 * still in memory.
 */
#include "vellix_core/checks/index_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/version.hpp"
#include "support/fixture_file.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/checks/index_check_fixture.hpp"
#include "vellix_core/search/build.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_core/store/writer.hpp"

#include <sys/stat.h>

namespace vellix::index_check {
namespace {

using doc_tree::DocTreeCorpusKind;
using testing::doc_node;
using testing::entity;
using testing::Workspace;
using vellix::testing::read_fixture;
using vellix::testing::TempDir;

// ---- Path rules -------------------------------------------------------------------------------

TEST(IndexCheckPathRules, ForbiddenPaths) {
  struct Case {
    const char* path;
    bool forbidden;
  };
  // Files under `.vellix/registries/` are exempt, even a `.pem` that is forbidden elsewhere, and a
  // backslash separates components as a slash does. A directory such as `target` forbids what lies
  // below it: `crate/target/x.rs` is forbidden, while the bare `crate/target` is not.
  const Case cases[] = {
      {".vellix/registries/features.vx", false},
      {".vellix\\registries\\features.vx", false},
      {"sub/.vellix/registries/secret.pem", false},
      {".vellix/graph.vx", true},
      {"crate/.vellix/graph.vx", true},
      {"target/debug/x.rs", true},
      {"crate/target/x.rs", true},
      {"crate/target", false},
      {"web/node_modules/x.js", true},
      {".env", true},
      {"keys/server.pem", true},
      {".venv/lib/x.py", true},
      {"src/lib.rs", false},
      {"docs/guide.md", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_forbidden_artifact_path(c.path), c.forbidden) << c.path;
}

TEST(IndexCheckPathRules, NonLocalPaths) {
  TempDir t;
  t.write("src/a.rs", "fn a() {}");
  using Issue = std::optional<std::pair<std::string, std::string>>;
  // Pairs the expected message with its category; nullopt in the table means that the path raises
  // no issue.
  auto issue = [](std::string m, std::string c) { return Issue(std::pair{std::move(m), std::move(c)}); };
  struct Case {
    std::string stored;
    Issue expected;
  };
  // Blank paths, here also with an ideographic space, and the `(unknown)` marker are passed over,
  // and outer blanks are trimmed before the lookup and in the message. In `a\..\..\x.rs` the first
  // `..` undoes `a` and the second leaves the root. Absolute paths are accepted below the root,
  // but a shared string prefix is not enough: the root with a `2` appended is a sibling directory.
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {" \t\u3000", std::nullopt},
      {"(unknown)", std::nullopt},
      {"src/a.rs", std::nullopt},
      {" src/a.rs ", std::nullopt},
      {"https://example.com/x.rs", issue("non-local path `https://example.com/x.rs`", "non_local_path")},
      {"..", issue("path outside the workspace `..`", "non_local_path")},
      {"../x.rs", issue("path outside the workspace `../x.rs`", "non_local_path")},
      {"a\\..\\..\\x.rs", issue("path outside the workspace `a\\..\\..\\x.rs`", "non_local_path")},
      {" src/gone.rs ", issue("missing local path `src/gone.rs`", "missing_source_path")},
      {t / "src/a.rs", std::nullopt},
      {t.path() + "2/x.rs", issue("path outside the workspace `" + t.path() + "2/x.rs`", "non_local_path")},
      {t.path() + "/src/../../x", issue("path outside the workspace `" + t.path() + "/src/../../x`", "non_local_path")},
      {"/etc/passwd", issue("path outside the workspace `/etc/passwd`", "non_local_path")},
  };
  for (const Case& c : cases) EXPECT_EQ(non_local_path_issue(t.path(), c.stored), c.expected) << c.stored;

  // The same stored path was accepted above, so the answer follows what is on disk at the time of
  // the call.
  ASSERT_TRUE(os::remove_file(t / "src/a.rs").ok());
  EXPECT_EQ(non_local_path_issue(t.path(), "src/a.rs"), issue("missing local path `src/a.rs`", "missing_source_path"));
}

TEST(IndexCheckFindings, RemediationByCategory) {
  // The path passed in is ignored for this category, whose likely file is fixed; forbidden_path
  // below passes its path on, and graph_load lists no file at all.
  const Remediation tags = remediation_for_category("feature_catalog_tags", std::string("x"));
  EXPECT_EQ(tags.rule, "feature_catalog_tags");
  EXPECT_EQ(tags.likely_files, std::vector<std::string>{".vellix/registries/features.vx"});
  EXPECT_EQ(tags.confidence, record_enums::Confidence::Medium);
  EXPECT_EQ(tags.rerun_command, "vellix --workspace . index-check --strict");

  EXPECT_EQ(remediation_for_category("forbidden_path", std::string(".env")).likely_files,
            std::vector<std::string>{".env"});
  const Remediation other = remediation_for_category("graph_load", std::string("g.vx"));
  EXPECT_EQ(other.rule, "graph_load");
  EXPECT_TRUE(other.likely_files.empty());
  EXPECT_EQ(other.confidence, record_enums::Confidence::High);

  IndexCheckReport report;
  // The finding is made without a path, so the JSON must leave out both `path` and `likely_files`
  // instead of printing them empty, while the remediation block itself stays.
  report.findings.push_back(make_finding("high", "forbidden_path", "m"));
  const std::string json = write_index_check_report_json(report);
  EXPECT_EQ(json.find("likely_files"), std::string::npos) << json;
  EXPECT_EQ(json.find("\"path\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"remediation_block\""), std::string::npos) << json;
}

TEST(IndexCheckFindings, EmptyReportJson) {
  IndexCheckReport report;
  // The artifact is marked as missing, yet a report without findings prints `clean` as true. The
  // expected text also fixes the order of the keys, which readers of the JSON would see change.
  report.artifacts.push_back(IndexCheckArtifact{"graph", "/w/.vellix/graph.vx", false, false, 0});
  EXPECT_EQ(write_index_check_report_json(report),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"strict\": false,\n"
            "  \"clean\": true,\n"
            "  \"artifacts\": [\n"
            "    {\n"
            "      \"name\": \"graph\",\n"
            "      \"path\": \"/w/.vellix/graph.vx\",\n"
            "      \"exists\": false,\n"
            "      \"readable\": false,\n"
            "      \"bytes\": 0\n"
            "    }\n"
            "  ],\n"
            "  \"counts\": {\n"
            "    \"graph_nodes\": 0,\n"
            "    \"graph_edges\": 0,\n"
            "    \"doc_tree_nodes\": 0,\n"
            "    \"search_records\": 0,\n"
            "    \"cache_inputs\": 0,\n"
            "    \"search_doc_tree_references\": 0,\n"
            "    \"search_doc_tree_unresolved\": 0\n"
            "  },\n"
            "  \"findings\": []\n"
            "}");
}

TEST(IndexCheckArtifacts, StatusOfFilesDirectoriesAndFifos) {
  TempDir t;
  t.write("f.vx", "12345");
  ASSERT_TRUE(os::create_dir(t / "d").ok());
  // No writer ever opens this pipe, so a blocking open for reading would stop the test here for
  // good.
  ASSERT_EQ(::mkfifo((t / "p").c_str(), 0600), 0);
  EXPECT_EQ(artifact_status("graph", t / "f.vx"), (IndexCheckArtifact{"graph", t / "f.vx", true, true, 5}));
  EXPECT_EQ(artifact_status("x", t / "none"), (IndexCheckArtifact{"x", t / "none", false, false, 0}));
  // A directory counts as readable, so this flag alone does not tell that an artifact can be
  // loaded.
  EXPECT_TRUE(artifact_status("d", t / "d").readable);
  EXPECT_TRUE(artifact_status("p", t / "p").exists);  // opened without blocking
}

// ---- The check --------------------------------------------------------------------------------

std::vector<std::string> categories(const IndexCheckReport& r) {
  std::vector<std::string> out;
  for (const auto& f : r.findings) out.push_back(f.category);
  return out;
}

// Keeps the order of the findings, so that one comparison of vectors checks their number, sequence
// and text together.
std::vector<std::string> messages(const IndexCheckReport& r) {
  std::vector<std::string> out;
  for (const auto& f : r.findings) out.push_back(f.message);
  return out;
}

TEST(IndexCheck, EmptyWorkspace) {
  TempDir t;
  for (bool strict : {false, true}) {
    const IndexCheckReport r = run_index_check(t.path(), strict);
    EXPECT_EQ(categories(r), (std::vector<std::string>{"graph_load", "doc_tree_load", "search_data",
                                                       "feature_catalog_load", "cache"}));
    // The cache finding comes last, and its severity is the one that this test expects to change
    // with strict mode.
    EXPECT_EQ(r.findings.back().severity, strict ? "high" : "medium");
    EXPECT_EQ(r.counts, IndexCheckCounts{});
    EXPECT_FALSE(r.clean);
    EXPECT_EQ(r.strict, strict);
    ASSERT_EQ(r.artifacts.size(), 5u);
    // Artifacts are listed in another order than their findings: the feature catalog is second
    // here, while its load finding comes fourth, after the search data.
    const char* names[] = {"graph", "feature_catalog", "doc_tree", "search", "cache"};
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(r.artifacts[i].name, names[i]);
      EXPECT_FALSE(r.artifacts[i].exists);
      EXPECT_FALSE(r.artifacts[i].readable);
    }
    // rfind with position 0 yields 0 only when the message starts with the given text; the
    // system's own error wording after it is left open.
    EXPECT_EQ(r.findings[0].message.rfind("failed to read graph " + t.path() + "/.vellix/graph.vx: ", 0), 0u);
    EXPECT_EQ(r.findings[1].message.rfind("failed to load DocTree: I/O error: ", 0), 0u);
    EXPECT_EQ(r.findings[2].message, "search data is missing");
  }
}

// The report's JSON with the workspace path written as "<root>".
std::string json_with_root(const IndexCheckReport& r, const std::string& root) {
  // The temporary path is replaced so that the golden files do not depend on where the workspace
  // lies. The loop searches again from the same position, which ends because `<root>` contains no
  // slash and so cannot match an absolute path.
  std::string out = write_index_check_report_json(r);
  for (size_t at = out.find(root); at != std::string::npos; at = out.find(root, at))
    out.replace(at, root.size(), "<root>");
  return out;
}

TEST(IndexCheck, GoldenReports) {
  TempDir t;
  // The writer ends its text without a newline while the golden file has one, hence the added
  // character.
  EXPECT_EQ(json_with_root(run_index_check(t.path(), false), t.path()) + "\n",
            read_fixture("index_check/empty_workspace.json"));

  // A graph entity out of the workspace, a dangling DocTree link, a search reference to no node,
  // a catalog whose counts disagree, a stale cache and a foreign snapshot; strict.
  Workspace w;
  // The stored total_nodes stays at 2 although the graph now has three entities, and the report
  // takes its count from that stored number.
  w.graph.nodes.push_back(entity("app::remote", graph::EntityKind::Function, "../elsewhere.rs"));
  doc_tree::IndexNode n = doc_node("n3", DocTreeCorpusKind::Code, std::nullopt);
  doc_tree::DocTreeLink link = doc_tree::DocTreeLink::make("child", "x");
  link.target_node_id = "n9";
  n.links = {link};
  w.doc.structure.push_back(std::move(n));
  w.page_ids.push_back("n7");
  w.catalog.tag_count = 2;
  w.cache.version = 3;
  w.write_all();
  // The directory stays empty: a snapshot without a readable manifest.vx is enough for a finding.
  ASSERT_TRUE(os::create_dirs(w.path(".vellix/snapshots/old")).ok());
  EXPECT_EQ(json_with_root(w.check(true), w.root()) + "\n", read_fixture("index_check/mixed_strict.json"));
}

TEST(IndexCheck, AgreeingArtifactsAreClean) {
  Workspace w;
  w.write_all();
  for (bool strict : {false, true}) {
    const IndexCheckReport r = w.check(strict);
    EXPECT_TRUE(r.findings.empty()) << write_index_check_report_json(r);
    EXPECT_TRUE(r.clean);
    // Two graph nodes without an edge, two DocTree nodes, two search records, two cache inputs and
    // two references, both of which resolve.
    EXPECT_EQ(r.counts, (IndexCheckCounts{2, 0, 2, 2, 2, 2, 0}));
    for (const auto& a : r.artifacts) EXPECT_TRUE(a.exists && a.readable && a.bytes > 0) << a.name;
  }
}

TEST(IndexCheck, GraphEntities) {
  Workspace w;
  w.graph.schema_version = 2;
  w.graph.stats.total_nodes = 99;  // the stored stats are reported, not a recount
  w.graph.stats.total_edges = 7;
  // One stored path can break two rules: `../.env` is forbidden by its name and also leaves the
  // workspace, so this entity gives two findings in a row.
  w.graph.nodes.push_back(entity("secret", graph::EntityKind::Constant, "../.env"));
  w.graph.nodes.push_back(entity("remote", graph::EntityKind::Function, "https://x/y.rs"));
  // The `(unknown)` marker is not a path to look up, so this entity must add nothing to the lists
  // below.
  w.graph.nodes.push_back(entity("unknown", graph::EntityKind::Function, "(unknown)"));
  w.write_all();
  const IndexCheckReport r = w.check();
  EXPECT_EQ(messages(r), (std::vector<std::string>{
                             "graph schema_version 2 does not match expected 4",
                             "graph entity `secret` references forbidden path",
                             "graph entity `secret` references path outside the workspace `../.env`",
                             "graph entity `remote` references non-local path `https://x/y.rs`",
                         }));
  EXPECT_EQ(categories(r),
            (std::vector<std::string>{"graph_schema", "forbidden_path", "non_local_path", "non_local_path"}));
  EXPECT_EQ(r.counts.graph_nodes, 99u);
  EXPECT_EQ(r.counts.graph_edges, 7u);
  // The forbidden_path message names the entity without printing the path; the remediation carries
  // it.
  EXPECT_EQ(r.findings[1].remediation_block->likely_files, std::vector<std::string>{"../.env"});
}

TEST(IndexCheck, DocTreeNodes) {
  Workspace w;
  // The default tree already has an `n1`, so these two nodes are its second and third use, and
  // each repeat gives its own finding.
  doc_tree::IndexNode dup1 = doc_node("n1", DocTreeCorpusKind::Code, std::nullopt);
  doc_tree::IndexNode dup2 = doc_node("n1", DocTreeCorpusKind::Code, std::nullopt);
  doc_tree::IndexNode empty = doc_node("", DocTreeCorpusKind::Text, std::nullopt);
  empty.metadata = {{"zz_custom", "1"}};
  // Neither of the next two nodes has doc_source_kind. Only `low`, with its lower-case `.md` file,
  // is expected to be reported for it; `up` must stay silent.
  doc_tree::IndexNode upper = doc_node("up", DocTreeCorpusKind::Markdown, "docs/A.MD");
  w.write("docs/A.MD", "# A");
  doc_tree::IndexNode lower = doc_node("low", DocTreeCorpusKind::Documentation, "docs/a.md");
  // This node has a feature_id, so its missing feature_source is reported. The feature node after
  // it has no feature_id and is expected to give no finding.
  doc_tree::IndexNode feature = doc_node("feat", DocTreeCorpusKind::Feature, std::nullopt);
  feature.metadata = {{"feature_id", "f"}, {"feature_state", "done"}};
  doc_tree::IndexNode no_id_feature = doc_node("feat2", DocTreeCorpusKind::Feature, std::nullopt);
  doc_tree::IndexNode links = doc_node("links", DocTreeCorpusKind::Code, std::nullopt);
  // A kind made of blanks counts as empty, and that link gives this one finding although `app` is
  // a graph entity. `app::parse` is an entity too and is reported for lacking target_node_id;
  // `app::missing` names no entity and is passed over.
  links.links = {doc_tree::DocTreeLink::make(" ", "app"), doc_tree::DocTreeLink::make("calls", "app::parse"),
                 doc_tree::DocTreeLink::make("calls", "app::missing")};
  doc_tree::DocTreeLink dangling = doc_tree::DocTreeLink::make("child", "x");
  dangling.target_node_id = "nowhere";
  doc_tree::DocTreeLink empty_target = doc_tree::DocTreeLink::make("child", "x");
  empty_target.target_node_id = "";
  links.links.push_back(dangling);
  links.links.push_back(empty_target);  // resolves: a node has the empty id
  w.doc.structure.push_back(std::move(dup1));
  w.doc.structure.push_back(std::move(dup2));
  w.doc.structure.push_back(std::move(empty));
  w.doc.structure.push_back(std::move(upper));
  w.doc.structure.push_back(std::move(lower));
  w.doc.structure.push_back(std::move(feature));
  w.doc.structure.push_back(std::move(no_id_feature));
  w.doc.structure.push_back(std::move(links));
  w.write_all();
  const IndexCheckReport r = w.check();
  EXPECT_EQ(messages(r), (std::vector<std::string>{
                             "duplicate DocTree node_id",
                             "duplicate DocTree node_id",
                             "DocTree node has an empty node_id",
                             "unknown DocTree metadata key `zz_custom`",
                             "document node is missing doc_source_kind metadata",
                             "feature node is missing `feature_source` metadata",
                             "DocTree link has empty kind",
                             "link target `app::parse` is a graph entity without target_node_id",
                             "target_node_id `nowhere` does not resolve",
                         }))
      << write_index_check_report_json(r);
  // For the node with the empty id the finding leaves node_id unset instead of carrying an empty
  // string.
  EXPECT_FALSE(r.findings[2].node_id);
  // Here `low` is the id of the node defined above, whereas in the severity comparison below it is
  // a level.
  EXPECT_EQ(r.findings[4].node_id, "low");
  EXPECT_EQ(r.findings[4].path, "docs/a.md");
  EXPECT_EQ(r.findings[3].severity, "low");
  // Two default nodes and the eight added ones; duplicates and the node without an id are counted
  // as well.
  EXPECT_EQ(r.counts.doc_tree_nodes, 10u);
}

TEST(IndexCheck, SearchReferences) {
  Workspace w;
  // Builds 27 records: 25 that name missing nodes, one that names `n1` and one with a blank
  // reference.
  w.page_ids.clear();
  for (int i = 0; i < 25; ++i) w.page_ids.push_back("gone" + std::to_string(i));
  w.page_ids.push_back("n1");
  w.page_ids.push_back("");
  w.write_all();
  IndexCheckReport r = w.check();
  // The findings stop at 20, from `gone0` to `gone19`, while the counts go on to the full 25. The
  // blank reference is a record but not a reference, which makes 27 records and 26 references.
  EXPECT_EQ(r.findings.size(), 20u);
  EXPECT_EQ(r.counts.search_records, 27u);
  EXPECT_EQ(r.counts.search_doc_tree_references, 26u);
  EXPECT_EQ(r.counts.search_doc_tree_unresolved, 25u);
  EXPECT_EQ(r.findings[0].message, "search data references missing DocTree node `gone0`");
  EXPECT_EQ(r.findings[19].node_id, "gone19");

  // Without a DocTree the references are counted and none is unresolved.
  ASSERT_TRUE(os::write_atomic(w.path(".vellix/doc_tree.vx"), "junk").ok());
  r = w.check();
  // The one finding names the cause; reporting 25 missing nodes as well would blame the search
  // data for a DocTree that could not be read.
  EXPECT_EQ(categories(r), std::vector<std::string>{"doc_tree_load"});
  EXPECT_EQ(r.counts.search_doc_tree_references, 26u);
  EXPECT_EQ(r.counts.search_doc_tree_unresolved, 0u);
}

// A rebuild that has just built the search data from its DocTree hands over what the build
// reported in place of scanning the file: the report must be the one the scan of the written file
// gives, for DocTrees whose records carry references of every kind the scan tells apart.
TEST(IndexCheck, SearchBuildReportStandsForTheScan) {
  struct Case {
    const char* name;
    void (*shape)(Workspace&);
    // What the build is expected to say of its own references; when false, the comparison with the
    // scan is skipped.
    bool references_are_node_ids;
  };
  const Case cases[] = {
      {"records from code and Markdown nodes", [](Workspace&) {}, true},
      {"no node gives a record",
       [](Workspace& w) {
         // Nodes without text give no record, so the build reports nothing to count and the scan
         // must find an empty index.
         for (doc_tree::IndexNode& n : w.doc.structure) n.text.reset();
       },
       true},
      {"a record from a node without an id",
       [](Workspace& w) {
         // Its record has a blank reference, which the scan counts as a record but not as a
         // reference; the build's numbers must make the same distinction.
         doc_tree::IndexNode n = doc_node("", DocTreeCorpusKind::Code, "src/lib.rs");
         n.title = "unnamed";
         n.text = "fn unnamed() {}";
         w.doc.structure.push_back(std::move(n));
       },
       true},
      {"two nodes share an id",
       [](Workspace& w) {
         // The id is already taken by the default code node, so records from two different nodes
         // refer to one id.
         doc_tree::IndexNode n = doc_node("n1", DocTreeCorpusKind::Markdown, "docs/a.md");
         n.text = "again";
         w.doc.structure.push_back(std::move(n));
       },
       true},
      {"a nested node and a residual chunk",
       [](Workspace& w) {
         doc_tree::IndexNode chunk = doc_node("n1.r", DocTreeCorpusKind::Code, "src/lib.rs");
         chunk.title = "src/lib.rs residual lines 1-1";
         chunk.text = "fn parse() {}";
         w.doc.structure[0].nodes.push_back(std::move(chunk));
       },
       true},
      // Stored repaired, such a reference names no node: the build says so and nothing is handed over.
      {"an id that is not UTF-8",
       [](Workspace& w) {
         doc_tree::IndexNode n = doc_node("bad\xff", DocTreeCorpusKind::Markdown, "docs/a.md");
         n.text = "text";
         w.doc.structure.push_back(std::move(n));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w;
    // The default nodes have no text. It is set before the shape runs, because one of the cases
    // takes it away again.
    w.doc.structure[0].text = "fn parse() {}";
    w.doc.structure[1].text = "# A\nbody";
    c.shape(w);
    w.write_all();
    auto graph = graph::EntityGraph::from_snapshot(w.graph);
    ASSERT_TRUE(graph.ok());
    // This overwrites the search file that write_all() has just put at the same path, so the scan
    // below reads the built index and not the fixture's.
    auto built = search::build_search_index(graph.value(), w.path(".vellix/search.vx"), w.doc);
    ASSERT_TRUE(built.ok()) << built.error().message();
    EXPECT_EQ(built->references_are_node_ids, c.references_are_node_ids);
    if (!built->references_are_node_ids) continue;
    auto stored = vxb::read_doc_tree_document_artifact(w.path(".vellix/doc_tree.vx"));
    ASSERT_TRUE(stored.ok());
    // The baseline: the DocTree is handed over but the search file is still scanned. The next line
    // first shows that it equals a check with nothing held, so that the comparison after it has a
    // sound reference.
    const IndexCheckReport scanned = run_index_check(w.root(), false, std::nullopt, stored.value());
    EXPECT_EQ(scanned, run_index_check(w.root(), false));
    // Holds a pointer to the DocTree in `stored`, which must therefore outlive the calls below.
    const HeldInputs held{.doc_tree = &stored.value(),
                          .search_scan = SearchScan{built->records, built->doc_tree_references}};
    EXPECT_EQ(run_index_check(w.root(), false, std::nullopt, held), scanned);
    EXPECT_EQ(run_index_check(w.root(), true, std::nullopt, held), run_index_check(w.root(), true));
  }
}

// The graph and DocTree steps taken ahead over the held graph and DocTree, the rest when the
// digests are known (or all but the search step once the DocTree's digest is, and that step
// then): the report is the one of checking the written files, findings in the same order, and the
// DocTree step's outcome is kept for its file as a check with the DocTree held keeps it.
TEST(IndexCheck, CheckStartedAheadEqualsTheCheckOfTheFiles) {
  struct Case {
    const char* name;
    void (*shape)(Workspace&);
  };
  const Case cases[] = {
      {"agreeing artifacts", [](Workspace&) {}},
      {"findings in the graph and the DocTree",
       [](Workspace& w) {
         w.graph.nodes.push_back(entity("secret", graph::EntityKind::Constant, "../.env"));
         doc_tree::IndexNode dup = doc_node("n1", DocTreeCorpusKind::Code, "src/lib.rs");
         dup.links = {doc_tree::DocTreeLink::make("calls", "app::parse"), doc_tree::DocTreeLink::make(" ", "x")};
         w.doc.structure.push_back(std::move(dup));
         w.doc.structure.push_back(doc_node("far", DocTreeCorpusKind::Code, "https://x/y.rs"));
       }},
      {"search references to missing nodes",
       [](Workspace& w) {
         // One reference to a missing node, and a second record for `n1`: a repeated reference to
         // an existing node must not become a finding.
         w.page_ids.push_back("gone");
         w.page_ids.push_back("n1");
       }},
      {"an empty graph and DocTree",
       [](Workspace& w) {
         w.graph.nodes.clear();
         w.doc.structure.clear();
         w.page_ids.clear();
       }},
      {"findings in every step, the search step's between the DocTree's and the catalog's",
       [](Workspace& w) {
         // The graph, search, catalog and cache steps each get a fault of their own, so a search
         // step that finishes late must still have its finding put in the middle of the list.
         w.graph.nodes.push_back(entity("secret", graph::EntityKind::Constant, "../.env"));
         w.page_ids.push_back("gone");
         w.catalog.tag_count = 2;
         w.cache.version = 3;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w;
    c.shape(w);
    // Stored as a rebuild stores its graph: from the graph held, counts and all.
    auto graph = graph::EntityGraph::from_snapshot(w.graph);
    ASSERT_TRUE(graph.ok());
    // The shapes add or clear entities without touching the stored total. Taking the snapshot anew
    // from the held graph keeps the file and that graph in step; otherwise their counts could
    // differ and the reports with them.
    w.graph = graph->to_snapshot();
    w.write_all();
    ASSERT_TRUE(os::create_dirs(w.path(".vellix/snapshots/old")).ok());
    // Computed from the files alone, this is the report that the four combinations below must
    // reproduce.
    const IndexCheckReport expected = run_index_check(w.root(), false);
    const std::string doc_sha = platform::writer::hash_artifact(w.path(".vellix/doc_tree.vx")).value();
    const std::string search_sha = platform::writer::hash_artifact(w.path(".vellix/search.vx")).value();
    for (const bool with_digests : {false, true}) {
      for (const bool advanced : {false, true}) {
        SCOPED_TRACE(with_digests ? "with digests" : "without digests");
        SCOPED_TRACE(advanced ? "advanced before the search step" : "all at the finish");
        // The graph and the DocTree are passed by address, so both must stay alive and unchanged
        // until finish() has returned.
        HeldCheck ahead = HeldCheck::start(w.root(), std::nullopt, &graph.value(), &w.doc, nullptr);
        ASSERT_TRUE(ahead.started());
        // An empty string stands for a digest that is not known, here and in finish(). The result
        // must be the same, whether or not the steps can rely on digests.
        if (advanced) ahead.advance(with_digests ? doc_sha : std::string());
        // The search digest comes before the DocTree digest; both are strings, so swapping them
        // would still compile.
        const IndexCheckReport report = with_digests ? ahead.finish(search_sha, doc_sha, std::nullopt)
                                                     : ahead.finish(std::string(), std::string(), std::nullopt);
        EXPECT_EQ(report, expected) << write_index_check_report_json(report);
        // finish() ends the check, so each round has to start a new one.
        EXPECT_FALSE(ahead.started());
        EXPECT_NE(ahead.take_spent(), nullptr);
      }
    }
    // The outcome kept for the DocTree file stands for checking it again.
    const HeldInputs kept{
        .graph = &graph.value(), .search_sha256 = search_sha, .doc_tree_sha256 = doc_sha, .doc_tree_kept = true};
    // This call passes the DocTree's digest but not the DocTree itself, and relies on the outcome
    // kept by earlier rounds that knew the digest. It therefore belongs after the loop.
    EXPECT_EQ(run_index_check(w.root(), false, std::nullopt, kept), expected);
  }
}

TEST(IndexCheck, SearchSchemas) {
  struct Case {
    std::vector<std::string> drop;
    std::vector<std::string> messages;
    IndexCheckCounts counts;
  };
  // In the first case page_node_id remains, so each missing field is named and the counts stay
  // full. Without page_node_id the failed lookup is the one finding, even though `kind` is missing
  // too, and both the record and the reference count stay at 0 for an index of two records.
  const std::vector<Case> cases = {
      {{"doc_has_code", "link_kinds"},
       {"search data schema is missing field `doc_has_code`", "search data schema is missing field `link_kinds`"},
       {2, 0, 2, 2, 2, 2, 0}},
      {{"page_node_id", "kind"},
       {"search data DocTree reference lookup failed: field `page_node_id` does not exist"},
       {2, 0, 2, 0, 2, 0, 0}},
  };
  for (const Case& c : cases) {
    Workspace w;
    // The fields must go before write_all(), because write_search() builds the schema from this
    // list.
    std::erase_if(w.search_fields, [&](const std::string& f) { return std::ranges::count(c.drop, f) > 0; });
    w.write_all();
    const IndexCheckReport r = w.check();
    EXPECT_EQ(messages(r), c.messages);
    EXPECT_EQ(r.counts, c.counts);
  }

  // An index without records is valid and must not be taken for missing search data.
  Workspace empty;
  empty.page_ids.clear();
  empty.write_all();
  IndexCheckReport r = empty.check();
  EXPECT_TRUE(r.findings.empty());
  EXPECT_EQ(r.counts.search_records, 0u);

  Workspace corrupt;
  corrupt.write_all();
  // The artifact wrapper is well formed and of the right kind; its content is what cannot be
  // opened. The length 11 (four bytes plus the seven letters of `garbage`) has to be given, since
  // a string built from the literal alone would end at the first zero byte.
  ASSERT_TRUE(vxb::write_raw_artifact_file(corrupt.path(".vellix/search.vx"), vxb::ArtifactKind::Search, 4,
                                           std::string("\x05\x00\x00\x00garbage", 11))
                  .ok());
  r = corrupt.check();
  // Stops the test when the list differs, because the next line reads the first finding.
  ASSERT_EQ(categories(r), std::vector<std::string>{"search_index"});
  EXPECT_EQ(r.findings[0].message.rfind("failed to open search data: ", 0), 0u);
}

TEST(IndexCheck, FeatureCatalogAndCache) {
  Workspace w;
  // Two catalog rules fail at once: the count of 1 disagrees with zero rows, and a catalog that
  // declares features has no valid tags.
  w.catalog.declared_feature_count = 3;
  w.catalog.feature_count = 1;
  w.cache.version = 3;
  w.write_all();
  IndexCheckReport r = w.check();
  EXPECT_EQ(messages(r), (std::vector<std::string>{"feature catalog feature_count 1 does not match 0 feature rows",
                                                   "declared feature catalog has no valid tags",
                                                   "DocTree cache version Some(3) does not match expected 4"}));

  Workspace v;
  // feature_count matches the four rows, so that rule stays silent and the comparison of four
  // authoritative features with three tags is tested by itself.
  v.catalog.features.resize(4);
  for (auto& f : v.catalog.features) f.authoritative = true;
  v.catalog.feature_count = 4;
  v.catalog.valid_tags = {"a", "b", "c"};
  v.write_all();
  // The file exists but cannot be read as a manifest, so its version is reported as `None`, in
  // contrast to the `Some(3)` of a readable one.
  ASSERT_TRUE(os::write_atomic(v.path(".vellix/doc_tree-cache.vx"), "junk").ok());
  r = v.check();
  EXPECT_EQ(messages(r), (std::vector<std::string>{"feature catalog has 4 authoritative features but 3 valid tags",
                                                   "DocTree cache version None does not match expected 4"}));
  EXPECT_EQ(r.findings[0].severity, "medium");
  // The finding concerns the catalog as a whole: it has a remediation but no path.
  EXPECT_TRUE(r.findings[0].remediation_block && !r.findings[0].path);

  // A missing cache manifest alone: clean without strict, not with it.
  Workspace c;
  c.write_all();
  ASSERT_TRUE(os::remove_file(c.path(".vellix/doc_tree-cache.vx")).ok());
  // EmptyWorkspace shows a missing cache rated medium without strict mode and high with it; here
  // the same difference decides whether the report is clean.
  EXPECT_TRUE(c.check(false).clean);
  EXPECT_FALSE(c.check(true).clean);
}

TEST(IndexCheck, DirectoryAndFifoAtArtifactPaths) {
  Workspace w;
  w.write_all();
  // Each file is removed first, since neither a directory nor a pipe can be created under a name
  // that is taken.
  ASSERT_TRUE(os::remove_file(w.path(".vellix/graph.vx")).ok());
  ASSERT_TRUE(os::create_dir(w.path(".vellix/graph.vx")).ok());
  ASSERT_TRUE(os::remove_file(w.path(".vellix/search.vx")).ok());
  ASSERT_EQ(::mkfifo(w.path(".vellix/search.vx").c_str(), 0600), 0);
  const IndexCheckReport r = w.check();
  // Something is present at the search path, so the category is search_index and not the
  // search_data used when the file is missing. With no writer on the pipe, the check must also
  // return without waiting for one.
  EXPECT_EQ(categories(r), (std::vector<std::string>{"graph_load", "search_index"}));
  EXPECT_TRUE(r.artifacts[0].exists);
}

TEST(IndexCheck, OrphanSnapshots) {
  Workspace w;
  w.write_all();
  // Writes a snapshot directory with a readable manifest, so that the version is what decides
  // whether it is reported.
  auto manifest = [&](const std::string& id, const std::string& version) {
    platform::writer::SnapshotManifest m;
    m.schema_version = 1;
    m.snapshot_id = id;
    m.vellix_version = version;
    ASSERT_TRUE(os::create_dirs(w.path(".vellix/snapshots/" + id)).ok());
    ASSERT_TRUE(vxb::write_snapshot_manifest_artifact(w.path(".vellix/snapshots/" + id + "/manifest.vx"), m).ok());
  };
  manifest("b-old", "0.9.0");
  manifest("c-now", kVersion);
  // Created last but expected first in the list, so the findings follow the snapshot names and not
  // the order of creation.
  ASSERT_TRUE(os::create_dirs(w.path(".vellix/snapshots/a-bare")).ok());
  // The sessions directory is present as well, and no finding may come from it.
  ASSERT_TRUE(os::create_dirs(platform::writer::sessions_dir(w.root())).ok());
  IndexCheckReport r = w.check();
  EXPECT_EQ(messages(r), (std::vector<std::string>{
                             "snapshot `a-bare` has no readable manifest.vx",
                             "snapshot `b-old` was produced by vellix 0.9.0 (running: " + std::string(kVersion) + ")",
                         }));

  // The active snapshot's own version is not reported; a staged directory is not an orphan.
  ASSERT_TRUE(os::remove_tree(w.path(".vellix/snapshots/a-bare")).ok());
  ASSERT_TRUE(platform::writer::write_current_pointer(w.root(), "b-old").ok());
  // Like `a-bare` before, this directory has no manifest and would be reported, were it not passed
  // to the check as the staged one.
  const std::string staged = w.path(".vellix/snapshots/staged");
  ASSERT_TRUE(os::create_dirs(staged).ok());
  r = run_index_check(w.root(), false, staged);
  // The staged directory is empty, so other findings are to be expected; the loop rejects only
  // categories that start with `orphan_`.
  for (const auto& f : r.findings) EXPECT_NE(f.category.rfind("orphan_", 0), 0u) << f.message;
  // With a staged directory the artifacts are looked up there and not at the `.vellix/` fallbacks.
  EXPECT_EQ(r.artifacts[0].path, staged + "/graph.vx");
}

}  // namespace
}  // namespace vellix::index_check
