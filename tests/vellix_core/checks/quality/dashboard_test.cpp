#include "vellix_core/checks/quality/dashboard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/cbor.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "support/one_processor.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/checks/index_check_fixture.hpp"
#include "vellix_core/search/execution.hpp"
#include "vellix_core/store/redaction.hpp"
#include "vellix_core/store/writer.hpp"

namespace vellix::quality::dashboard {
namespace {

using index_check::testing::Workspace;
namespace writer = platform::writer;
using vellix::testing::OneProcessor;
using vellix::testing::TempDir;

const profile::ProfileSettings kDefault = profile::settings_for_profile(profile::Profile::Default);

std::vector<std::string> keys(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& m : v.as_object()) out.push_back(m.key);
  return out;
}

TEST(QualityDashboard, EmptyWorkspace) {
  TempDir t;
  const QualityDashboard d = build_dashboard(t.path(), kDefault);
  const json::Value v = dashboard_to_json_value(d);
  EXPECT_EQ(keys(v),
            (std::vector<std::string>{"schema_version", "generated_at", "budgets", "decisions", "contracts", "graph",
                                      "doc_tree", "search", "cache", "chunk_health", "index_check_clean",
                                      "feature_truth_clean", "contract_check_clean", "incremental_manifest",
                                      "adapter_capabilities", "stale_knowledge", "profile"}));
  for (const char* k : {"chunk_health", "incremental_manifest", "stale_knowledge"})
    EXPECT_TRUE(v.as_object().find(k)->is_null()) << k;
  EXPECT_EQ(d.schema_version, 1u);
  EXPECT_EQ(d.graph, GraphDashboard{});
  EXPECT_EQ(d.doc_tree, DocTreeDashboard{});
  EXPECT_EQ(d.search, SearchDashboard{});
  EXPECT_FALSE(d.feature_truth_clean);
  EXPECT_FALSE(d.index_check_clean);
  EXPECT_TRUE(d.contract_check_clean);
  EXPECT_EQ(d.contracts, budgets::contract_fields());
  EXPECT_EQ(d.adapter_capabilities, analyze::adapters::adapter_capabilities());
  EXPECT_EQ(d.generated_at.size(), 20u);
  EXPECT_EQ(d.generated_at.back(), 'Z');

  // The text reads back as the value, nulls included.
  auto parsed = json::parse(write_dashboard_json(d));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, v);
}

TEST(QualityDashboard, ProfileIsCopiedBudgetsStayFixed) {
  TempDir t;
  const auto low = profile::settings_for_profile(profile::Profile::McpLowToken);
  const QualityDashboard d = build_dashboard(t.path(), low);
  EXPECT_EQ(d.profile.mcp_max_structured_bytes, 65536u);
  EXPECT_EQ(d.budgets.mcp_max_structured_bytes, 524288u);
  EXPECT_EQ(build_dashboard(t.path(), kDefault).profile.mcp_max_structured_bytes, 524288u);
}

TEST(QualityDashboard, AgreeingWorkspace) {
  Workspace w;
  w.write_all();
  const QualityDashboard d = build_dashboard(w.root(), kDefault);
  EXPECT_TRUE(d.graph.exists);
  EXPECT_GT(d.graph.bytes, 0u);
  EXPECT_TRUE(d.doc_tree.exists);
  EXPECT_EQ(d.doc_tree.nodes, 2u);
  EXPECT_EQ(d.search, (SearchDashboard{true, 2}));
  EXPECT_TRUE(d.chunk_health);
  EXPECT_TRUE(d.incremental_manifest);
  EXPECT_TRUE(d.stale_knowledge);
  EXPECT_TRUE(d.index_check_clean);
  EXPECT_TRUE(d.cache.exists);
  EXPECT_EQ(d.cache.input_count, 2u);
}

TEST(QualityDashboard, DamagedArtifacts) {
  Workspace w;
  w.write_all();
  // A graph container of another schema version, an undecodable DocTree, an uncountable search file.
  ASSERT_TRUE(vxb::write_raw_artifact_file(w.path(".vellix/graph.vx"), vxb::ArtifactKind::Graph, 3, "x").ok());
  ASSERT_TRUE(os::write_atomic(w.path(".vellix/doc_tree.vx"), "junk").ok());
  ASSERT_TRUE(os::write_atomic(w.path(".vellix/search.vx"), "junk").ok());
  QualityDashboard d = build_dashboard(w.root(), kDefault);
  EXPECT_TRUE(d.graph.exists);
  EXPECT_GT(d.graph.bytes, 0u);
  EXPECT_FALSE(d.feature_truth_clean);
  EXPECT_FALSE(d.incremental_manifest);
  EXPECT_FALSE(d.stale_knowledge);
  EXPECT_EQ(d.doc_tree, (DocTreeDashboard{true, 4, 0}));
  EXPECT_FALSE(d.chunk_health);
  EXPECT_EQ(d.search, (SearchDashboard{true, 0}));

  // A good graph with an undecodable DocTree still gives a manifest.
  Workspace g;
  g.write_all();
  ASSERT_TRUE(os::write_atomic(g.path(".vellix/doc_tree.vx"), "junk").ok());
  d = build_dashboard(g.root(), kDefault);
  EXPECT_TRUE(d.incremental_manifest);
  EXPECT_FALSE(d.chunk_health);
}

TEST(QualityDashboard, DirectoriesAtArtifactPaths) {
  TempDir t;
  for (const char* name : {"graph.vx", "doc_tree.vx", "search.vx"})
    ASSERT_TRUE(os::create_dirs(t / (std::string(".vellix/") + name)).ok());
  const QualityDashboard d = build_dashboard(t.path(), kDefault);
  EXPECT_FALSE(d.graph.exists);
  EXPECT_FALSE(d.doc_tree.exists);
  EXPECT_TRUE(d.search.exists);
  EXPECT_EQ(d.search.records, 0u);
}

TEST(QualityDashboard, StagedDirectoryAndArtifact) {
  Workspace w;
  w.write_all();
  const std::string staged = w.path(".vellix/snapshots/staged");
  ASSERT_TRUE(os::create_dirs(staged).ok());
  for (const char* name : {"graph.vx", "doc_tree.vx", "search.vx", "feature-catalog.vx", "doc_tree-cache.vx"})
    ASSERT_TRUE(os::rename_file(w.path(std::string(".vellix/") + name), staged + "/" + name).ok());
  const QualityDashboard d = build_dashboard(w.root(), kDefault, staged);
  EXPECT_TRUE(d.graph.exists);
  EXPECT_EQ(d.doc_tree.nodes, 2u);
  EXPECT_EQ(d.search.records, 2u);
  EXPECT_TRUE(d.cache.exists);
  EXPECT_TRUE(d.index_check_clean);  // the staged directory is no orphan snapshot
  EXPECT_FALSE(build_dashboard(w.root(), kDefault).graph.exists);

  auto written = write_dashboard_artifact(staged + "/quality-dashboard.vx", d);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, staged + "/quality-dashboard.vx");
  auto stored = vxb::read_json_value_artifact_file(*written, vxb::ArtifactKind::QualityDashboard, 4);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, dashboard_to_json_value(d));

  auto failed = write_dashboard_artifact(w.path("missing-dir/x/q.vx/"), d);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("failed to write " + w.path("missing-dir/x/q.vx/") + ": ", 0), 0u);
}

// The dashboard written record by record is the value tree's bytes, also when each record is
// redacted on its own; with and without a manifest.
TEST(QualityDashboard, RecordByRecordWriterEqualsTheValueTree) {
  Workspace w;
  w.write_all();
  QualityDashboard with_manifest = build_dashboard(w.root(), kDefault);
  ASSERT_TRUE(with_manifest.incremental_manifest);
  ASSERT_FALSE(with_manifest.incremental_manifest->slices.empty());
  QualityDashboard without_manifest = with_manifest;
  without_manifest.incremental_manifest.reset();
  const struct {
    const char* name;
    std::vector<redaction::RedactionRule> rules;
  } cases[] = {
      {"no rules", {}},
      {"paths in slices and the workspace", {{"path", "src/[a-z]+\\.rs"}}},
      {"a word of the record and of the manifest", {{"word", "lib|markdown"}}},
      {"digests stay", {{"hex", "[0-9a-f]{16}"}}},
  };
  for (const QualityDashboard* d : {&with_manifest, &without_manifest}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (d->incremental_manifest ? " with manifest" : " without manifest"));
      const redaction::CompiledRules rules = redaction::CompiledRules::compile(c.rules);
      json::Value tree = dashboard_to_json_value(*d);
      const size_t tree_count = rules.apply(tree);
      size_t count = 0;
      std::string payload;
      encode_dashboard_cbor(payload, *d, [&](json::Value& v) { count += rules.apply(v); });
      EXPECT_EQ(payload, cbor::encode(tree));
      EXPECT_EQ(count, tree_count);
    }
  }
  // The manifest's own payload, handed over, stands in for encoding it again.
  std::string manifest_payload;
  incremental_manifest::encode_incremental_manifest_cbor(manifest_payload, *with_manifest.incremental_manifest, {});
  std::string handed;
  encode_dashboard_cbor(handed, with_manifest, {}, manifest_payload);
  EXPECT_EQ(handed, cbor::encode(dashboard_to_json_value(with_manifest)));
}

// Two dashboards built a moment apart differ in their time stamps only: the dashboard's own and
// its manifest's.
void take_time_stamps(QualityDashboard& d, const QualityDashboard& from) {
  d.generated_at = from.generated_at;
  if (d.incremental_manifest && from.incremental_manifest)
    d.incremental_manifest->generated_at = from.incremental_manifest->generated_at;
}

// The dashboard's inputs as a rebuild hands them over: the DocTree (or none) with the digests of the
// search and DocTree files as they stand (none for a file that is missing).
HeldArtifacts with_digests(const Workspace& w, const vellix::doc_tree::DocTreeDocument* doc) {
  HeldArtifacts held;
  held.doc_tree = doc;
  if (auto sha = writer::hash_artifact(w.path(".vellix/search.vx")); sha.ok()) held.search_sha256 = sha.value();
  if (auto sha = writer::hash_artifact(w.path(".vellix/doc_tree.vx")); sha.ok()) held.doc_tree_sha256 = sha.value();
  return held;
}

void flip_last_body_byte(const std::string& path) {
  auto bytes = os::read_file(path, 1 << 30);
  ASSERT_TRUE(bytes.ok()) << path;
  std::string changed = bytes.value();
  ASSERT_GT(changed.size(), 9u);
  changed[changed.size() - 9] ^= 0x01;
  ASSERT_TRUE(os::write_atomic(path, changed).ok());
}

void truncate_by_one(const std::string& path) {
  auto bytes = os::read_file(path, 1 << 30);
  ASSERT_TRUE(bytes.ok()) << path;
  ASSERT_TRUE(os::write_atomic(path, bytes.value().substr(0, bytes.value().size() - 1)).ok());
}

// A rebuild hands over the DocTree it has just written: the dashboard (and the index check in it)
// must be the one that decoding the file gives, findings and the search record count included.
TEST(QualityDashboard, HeldDocTreeGivesTheDashboardOfTheStoredFile) {
  auto none = [](Workspace&) {};
  struct Case {
    const char* name;
    void (*before_writing)(Workspace&);
    void (*after_writing)(Workspace&);
  };
  const Case cases[] = {
      {"agreeing", none, none},
      {"search references a missing node", [](Workspace& w) { w.page_ids.push_back("gone"); }, none},
      {"search lacks a field", [](Workspace& w) { w.search_fields.pop_back(); }, none},
      // The index check stops before counting; the count must still be the search data's.
      {"search lacks the DocTree reference field", [](Workspace& w) { std::erase(w.search_fields, "page_node_id"); },
       none},
      {"search data damaged", none, [](Workspace& w) { w.write(".vellix/search.vx", "junk"); }},
      {"search data missing", none, [](Workspace& w) { (void)os::remove_file(w.path(".vellix/search.vx")); }},
      // Findings on graph entities come in stored (id) order, whichever order the graph holds.
      {"graph entities at refused paths",
       [](Workspace& w) {
         w.graph.nodes.push_back(index_check::testing::entity("app::zeta", graph::EntityKind::Function, "../out.rs"));
         w.graph.nodes.push_back(
             index_check::testing::entity("app::alpha", graph::EntityKind::Function, "target/debug/x.rs"));
         w.graph.stats.total_nodes = w.graph.nodes.size();
         // Stored as a rebuild stores them: by id.
         std::sort(w.graph.nodes.begin(), w.graph.nodes.end(),
                   [](const graph::Entity& a, const graph::Entity& b) { return a.id < b.id; });
       },
       none},
      {"link to a missing node",
       [](Workspace& w) {
         doc_tree::DocTreeLink link = doc_tree::DocTreeLink::make("mentions", "app::parse");
         link.target_node_id = "nowhere";
         w.doc.structure[0].links.push_back(std::move(link));
       },
       none},
      {"DocTree text changed", [](Workspace& w) { w.doc.structure[0].text = std::string(7000, 'x'); }, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w;
    // The derived cache holds what the files of another state gave: it must not stand for these.
    w.write_all();
    (void)build_dashboard(w.root(), kDefault, std::nullopt, with_digests(w, nullptr));
    ASSERT_TRUE(os::remove_tree(w.path("search.vx.stage")).ok());
    c.before_writing(w);
    w.write_all();
    c.after_writing(w);
    auto stored = vxb::read_doc_tree_document_artifact(w.path(".vellix/doc_tree.vx"));
    ASSERT_TRUE(stored.ok());
    const QualityDashboard from_file = build_dashboard(w.root(), kDefault, std::nullopt);
    QualityDashboard held = build_dashboard(w.root(), kDefault, std::nullopt, stored.value());
    take_time_stamps(held, from_file);
    EXPECT_EQ(held, from_file);
    auto counted = search::search_record_count(w.path(".vellix/search.vx"));
    EXPECT_EQ(from_file.search.records, counted.ok() ? *counted : 0u);
    EXPECT_EQ(index_check::run_index_check(w.root(), false, std::nullopt, stored.value()),
              index_check::run_index_check(w.root(), false, std::nullopt));

    // The graph as the rebuild holds it (its nodes in another order than the stored one) and its
    // unforced manifest give the same dashboard too.
    graph::GraphSnapshot added_order = w.graph;
    std::reverse(added_order.nodes.begin(), added_order.nodes.end());
    auto graph = graph::EntityGraph::from_snapshot(std::move(added_order));
    ASSERT_TRUE(graph.ok());
    const incremental_manifest::IncrementalManifest manifest =
        incremental_manifest::build_manifest(w.root(), graph.value(), &stored.value(), false);
    QualityDashboard all_held =
        build_dashboard(w.root(), kDefault, std::nullopt,
                        HeldArtifacts{.doc_tree = &stored.value(), .graph = &graph.value(), .manifest = manifest});
    take_time_stamps(all_held, from_file);
    EXPECT_EQ(all_held, from_file);
    QualityDashboard graph_held =
        build_dashboard(w.root(), kDefault, std::nullopt,
                        HeldArtifacts{.doc_tree = nullptr, .graph = &graph.value(), .manifest = manifest});
    take_time_stamps(graph_held, from_file);
    EXPECT_EQ(graph_held, from_file);

    // As a rebuild hands them over after its search build: the parts that need neither the
    // DocTree nor the search data taken ahead, the chunk health made, and kept, by the caller;
    // what the caller keeps stands for the DocTree file as the builder's own entry does.
    HeldArtifacts early = with_digests(w, &stored.value());
    early.graph = &graph.value();
    early.manifest = manifest;
    // The graph's part taken first, as the rebuild takes it beside its corpus.
    early.ahead = dashboard_ahead(w.root(), graph_ahead(w.root(), graph.value()), std::nullopt);
    early.chunk_health = chunk_health::compute_chunk_health(stored.value());
    early.caller_keeps_chunk_health = true;
    const std::string early_doc_sha256 = early.doc_tree_sha256;
    (void)os::remove_file(w.path(".vellix/cache/chunk-health.bin"));
    QualityDashboard from_early = build_dashboard(w.root(), kDefault, std::nullopt, std::move(early));
    take_time_stamps(from_early, from_file);
    EXPECT_EQ(from_early, from_file);
    EXPECT_FALSE(os::exists(w.path(".vellix/cache/chunk-health.bin")));
    ASSERT_TRUE(from_early.chunk_health.has_value());
    keep_chunk_health(w.root(), early_doc_sha256, *from_early.chunk_health);
    EXPECT_TRUE(os::exists(w.path(".vellix/cache/chunk-health.bin")));
    HeldArtifacts kept_early = with_digests(w, nullptr);
    kept_early.graph = &graph.value();
    kept_early.manifest = manifest;
    kept_early.doc_tree_kept = true;
    QualityDashboard from_kept_early = build_dashboard(w.root(), kDefault, std::nullopt, std::move(kept_early));
    take_time_stamps(from_kept_early, from_file);
    EXPECT_EQ(from_kept_early, from_file);
    EXPECT_EQ(
        index_check::run_index_check(w.root(), false, std::nullopt,
                                     index_check::HeldInputs{.doc_tree = &stored.value(), .graph = &graph.value()}),
        index_check::run_index_check(w.root(), false, std::nullopt));

    // With the files' digests, chunk health, the search scan and the DocTree check are computed
    // and kept, then taken from the derived cache, then computed again when the kept entries are
    // damaged; with the DocTree left undecoded too.
    for (const char* round : {"computed", "kept", "damaged entries", "truncated entries"}) {
      SCOPED_TRACE(round);
      const char* const entries[] = {".vellix/cache/chunk-health.bin", ".vellix/cache/search-scan.bin",
                                     ".vellix/cache/doc-tree-check.bin"};
      for (const char* entry : entries) {
        if (!os::exists(w.path(entry))) continue;  // a scan with findings is never kept
        if (round == std::string_view("damaged entries")) flip_last_body_byte(w.path(entry));
        if (round == std::string_view("truncated entries")) truncate_by_one(w.path(entry));
      }
      QualityDashboard with_cache = build_dashboard(w.root(), kDefault, std::nullopt, with_digests(w, &stored.value()));
      take_time_stamps(with_cache, from_file);
      EXPECT_EQ(with_cache, from_file);
      const HeldArtifacts digests = with_digests(w, nullptr);
      EXPECT_EQ(index_check::run_index_check(w.root(), false, std::nullopt,
                                             index_check::HeldInputs{.doc_tree = &stored.value(),
                                                                     .graph = nullptr,
                                                                     .search_sha256 = digests.search_sha256,
                                                                     .doc_tree_sha256 = digests.doc_tree_sha256}),
                index_check::run_index_check(w.root(), false, std::nullopt));

      // The ignore rules as the rebuild loaded them to list the DocTree inputs.
      const workspace_ignore::WorkspaceIgnore ignore = workspace_ignore::WorkspaceIgnore::load(w.root());
      HeldArtifacts undecoded = with_digests(w, nullptr);
      undecoded.graph = &graph.value();
      undecoded.manifest = manifest;
      undecoded.doc_tree_kept = true;
      undecoded.ignore = &ignore;
      QualityDashboard from_kept = build_dashboard(w.root(), kDefault, std::nullopt, std::move(undecoded));
      take_time_stamps(from_kept, from_file);
      EXPECT_EQ(from_kept, from_file);
      EXPECT_EQ(index_check::run_index_check(w.root(), false, std::nullopt,
                                             index_check::HeldInputs{.search_sha256 = digests.search_sha256,
                                                                     .doc_tree_sha256 = digests.doc_tree_sha256,
                                                                     .doc_tree_kept = true}),
                index_check::run_index_check(w.root(), false, std::nullopt));
    }
  }
}

// A DocTree check kept for a DocTree file stands for checking that file again only while what it
// depended on outside the file is as it was: the paths its nodes name and the graph's answer for
// the targets of its links without a node id.
TEST(QualityDashboard, KeptDocTreeCheckStandsOnlyWhileWhatItLookedAtIsUnchanged) {
  const struct {
    const char* name;
    void (*change)(Workspace&);
  } cases[] = {
      {"nothing changed", [](Workspace&) {}},
      {"a file a node names removed", [](Workspace& w) { ASSERT_TRUE(os::remove_file(w.path("docs/a.md")).ok()); }},
      {"a file a node names appeared", [](Workspace& w) { w.write("docs/b.md", "# B"); }},
      {"a link target became a graph entity",
       [](Workspace& w) {
         w.graph.nodes.push_back(index_check::testing::entity("app::later", graph::EntityKind::Function, "src/lib.rs"));
         w.graph.stats.total_nodes = w.graph.nodes.size();
         ASSERT_TRUE(vxb::write_graph_snapshot_artifact(w.path(".vellix/graph.vx"), w.graph).ok());
       }},
      {"a link target left the graph",
       [](Workspace& w) {
         std::erase_if(w.graph.nodes, [](const graph::Entity& e) { return e.id == "app::parse"; });
         w.graph.stats.total_nodes = w.graph.nodes.size();
         ASSERT_TRUE(vxb::write_graph_snapshot_artifact(w.path(".vellix/graph.vx"), w.graph).ok());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w;
    for (const char* target : {"app::later", "app::parse"})
      w.doc.structure[0].links.push_back(vellix::doc_tree::DocTreeLink::make("mentions", target));
    w.doc.structure.push_back(
        index_check::testing::doc_node("n3", vellix::doc_tree::DocTreeCorpusKind::Code, "docs/b.md"));
    w.write_all();
    auto stored = vxb::read_doc_tree_document_artifact(w.path(".vellix/doc_tree.vx"));
    ASSERT_TRUE(stored.ok());
    const HeldArtifacts digests = with_digests(w, nullptr);
    const index_check::HeldInputs kept{
        .search_sha256 = digests.search_sha256, .doc_tree_sha256 = digests.doc_tree_sha256, .doc_tree_kept = true};
    index_check::HeldInputs held = kept;
    held.doc_tree = &stored.value();
    const index_check::IndexCheckReport before = index_check::run_index_check(w.root(), false, std::nullopt, held);
    c.change(w);
    const index_check::IndexCheckReport from_file = index_check::run_index_check(w.root(), false, std::nullopt);
    EXPECT_EQ(index_check::run_index_check(w.root(), false, std::nullopt, kept), from_file);
    if (c.change == cases[0].change) {
      EXPECT_EQ(before, from_file);
      // What was kept stands for the file of that digest: the file is not read again.
      w.write(".vellix/doc_tree.vx", "junk");
      const index_check::IndexCheckReport unread = index_check::run_index_check(w.root(), false, std::nullopt, kept);
      EXPECT_EQ(unread.findings, from_file.findings);
      EXPECT_EQ(unread.counts, from_file.counts);
    } else {
      EXPECT_NE(before, from_file);
    }
  }
}

// A DocTree and search data far larger than one turn of the work pool, with what the checks find
// spread over it: texts repeated across turns, oversized and low-signal chunks, an id given twice
// in different runs, refused and missing paths, links that do not resolve, and more unresolved
// search references than are reported, so that counts, the first findings and their order show
// whether the pieces were joined as one pass makes them.
void fill_large(Workspace& w) {
  constexpr int kFiles = 6;
  constexpr int kPerFile = 13000;
  w.doc.structure.clear();
  w.page_ids.clear();
  for (int f = 0; f < kFiles; ++f) {
    const std::string path = f == 4 ? "target/gen.rs" : f == 5 ? "src/absent.rs" : "src/f" + std::to_string(f) + ".rs";
    if (f < 4) w.write(path, "fn f() {}");
    doc_tree::IndexNode file =
        index_check::testing::doc_node("file" + std::to_string(f), doc_tree::DocTreeCorpusKind::Code, path);
    file.text = "file " + path;
    for (int i = 0; i < kPerFile; ++i) {
      const int n = f * kPerFile + i;
      doc_tree::IndexNode node =
          index_check::testing::doc_node("n" + std::to_string(n), doc_tree::DocTreeCorpusKind::Code, path);
      if (n % 997 == 0) {
        node.text = std::string(6100, 'q') + " tail";
      } else if (n % 1009 == 0) {
        node.text = std::string(90, 'a');
      } else if (n % 1013 != 0) {
        node.text = "fn Item_" + std::to_string(n % 40000) + "(x: u32) { body }\nsecond line";
      }
      node.line_num = static_cast<uint64_t>(i % 500 + 1);
      node.end_line = static_cast<uint64_t>(i % 500 + 3);
      if (n == 60001) node.node_id = "n17";
      if (n % 7919 == 0) {
        doc_tree::DocTreeLink link = doc_tree::DocTreeLink::make("mentions", "app::parse");
        link.target_node_id = "nowhere" + std::to_string(n);
        node.links.push_back(std::move(link));
      }
      if (n % 12007 == 0) node.metadata["odd_key"] = "x";
      w.page_ids.push_back(n % 2711 == 0 ? "gone" + std::to_string(n) : node.node_id);
      file.nodes.push_back(std::move(node));
    }
    w.doc.structure.push_back(std::move(file));
  }
}

// The routes a rebuild takes (the held DocTree and graph, the work pool, the derived cache) give
// exactly the dashboard and index check of the stored files taken one item after another.
TEST(QualityDashboard, EveryRouteGivesTheDashboardOfOnePassOverTheStoredFiles) {
  Workspace w;
  fill_large(w);
  // Entries kept for another state of the same workspace stand in the derived cache.
  w.write_all();
  (void)build_dashboard(w.root(), kDefault, std::nullopt, with_digests(w, nullptr));
  ASSERT_TRUE(os::remove_tree(w.path("search.vx.stage")).ok());
  w.doc.structure[1].nodes[5].text = "changed text";
  w.page_ids[3] = "gone-after";
  w.write_all();
  auto stored = vxb::read_doc_tree_document_artifact(w.path(".vellix/doc_tree.vx"));
  ASSERT_TRUE(stored.ok());

  QualityDashboard one_pass;
  index_check::IndexCheckReport one_pass_check;
  {
    OneProcessor one;
    one_pass = build_dashboard(w.root(), kDefault, std::nullopt);
    one_pass_check = index_check::run_index_check(w.root(), false, std::nullopt);
  }
  // What the workspace holds is found, so the comparison below is of something.
  ASSERT_TRUE(one_pass.chunk_health);
  EXPECT_EQ(one_pass.chunk_health->totals.oversized_chunks, 79u);
  EXPECT_GT(one_pass.chunk_health->totals.duplicate_text_ratio, 0.3);
  EXPECT_EQ(one_pass_check.counts.search_doc_tree_unresolved, 30u);
  const auto count = [&](std::string_view category) {
    return std::count_if(one_pass_check.findings.begin(), one_pass_check.findings.end(),
                         [&](const index_check::IndexCheckFinding& f) { return f.category == category; });
  };
  EXPECT_EQ(count("search_doc_tree_reference"), 20);
  EXPECT_EQ(count("doc_tree_node_id"), 1);
  EXPECT_EQ(count("forbidden_path"), 13001);
  EXPECT_EQ(count("missing_source_path"), 26002);
  EXPECT_EQ(count("link_target"), 10);
  EXPECT_EQ(count("metadata_key"), 7);
  // Findings come in the order of what they are about: DocTree nodes in pre-order, search records
  // in record order.
  std::vector<std::string> expected_forbidden{"file4"}, forbidden, expected_unresolved, unresolved;
  for (int n = 52000; n < 65000; ++n) expected_forbidden.push_back("n" + std::to_string(n == 60001 ? 17 : n));
  for (int n = 0; expected_unresolved.size() < 20; n += 2711) {
    expected_unresolved.push_back("gone" + std::to_string(n));
    if (n == 0) expected_unresolved.push_back("gone-after");
  }
  for (const index_check::IndexCheckFinding& f : one_pass_check.findings) {
    if (f.category == "forbidden_path" && f.node_id) forbidden.push_back(*f.node_id);
    if (f.category == "search_doc_tree_reference") unresolved.push_back(f.node_id.value_or(""));
  }
  EXPECT_EQ(forbidden, expected_forbidden);
  EXPECT_EQ(unresolved, expected_unresolved);

  for (const char* round :
       {"file", "held", "computed", "chunk health handed over", "kept", "damaged entries", "truncated entries"}) {
    SCOPED_TRACE(round);
    // A scan with findings is never kept, so only the chunk health has an entry to spoil.
    if (round == std::string_view("damaged entries")) {
      flip_last_body_byte(w.path(".vellix/cache/chunk-health.bin"));
    } else if (round == std::string_view("truncated entries")) {
      truncate_by_one(w.path(".vellix/cache/chunk-health.bin"));
    }
    const bool digests = round != std::string_view("file") && round != std::string_view("held");
    HeldArtifacts held = digests ? with_digests(w, &stored.value()) : HeldArtifacts{};
    if (round != std::string_view("file")) held.doc_tree = &stored.value();
    if (round == std::string_view("chunk health handed over"))
      held.chunk_health = chunk_health::compute_chunk_health(stored.value());
    QualityDashboard d = build_dashboard(w.root(), kDefault, std::nullopt, std::move(held));
    take_time_stamps(d, one_pass);
    EXPECT_EQ(d, one_pass);
    const HeldArtifacts files = with_digests(w, nullptr);
    index_check::HeldInputs inputs;
    if (round != std::string_view("file")) inputs.doc_tree = &stored.value();
    if (digests) {
      inputs.search_sha256 = files.search_sha256;
      inputs.doc_tree_sha256 = files.doc_tree_sha256;
    }
    EXPECT_EQ(index_check::run_index_check(w.root(), false, std::nullopt, inputs), one_pass_check);
  }
}

}  // namespace
}  // namespace vellix::quality::dashboard
