// The scoped blast radius built in process: entity resolution, the reply with its two closing
// lines, the context it stores, and failures that leave the store untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/query.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_mcp_core/mcp/output.hpp"
#include "vellix_mcp_core/mcp/scoped_context.hpp"

namespace vellix::mcp::scoped_context {
namespace scoped_context_build_test {

using namespace std::chrono_literals;
using graph::model::EntityKind;
using graph::model::RelationKind;
using graph::query::BlastRadiusMode;
using vellix::testing::TempDir;

// A parse failure is recorded and a null value returned, so the test goes on and the bad text
// shows up in the failure message.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.value_or(json::Value());
}

// Sets only the four members that these tests depend on; the rest of the entity keeps its
// defaults.
graph::model::Entity entity(std::string id, EntityKind kind, std::string file, uint64_t line) {
  graph::model::Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = std::move(file);
  e.line = line;
  return e;
}

// A workspace with its graph and sources: two functions named `run` in different modules, a
// helper that calls one of them, and a test of it.
struct Workspace {
  TempDir ws;
  protocol::ServerState state;
  // The store reads this value through a lambda, so a test moves time by adding to it. Moving it
  // leaves wall alone: a test that advances mono changes expiry and read order, not the timestamps
  // in a reply.
  MonotonicInstant mono{};
  time::Timestamp wall = *time::parse_rfc3339("2026-01-31T09:15:02.125Z");

  // The clock lambdas installed here hold this object's address, so a Workspace has to stay where
  // it was built; a copy's store would go on reading the clocks of the original.
  Workspace() {
    ws.write("src/run.rs", "pub fn run() {}\n#[test]\nfn checks_run() { run(); }\n");
    ws.write("src/core.rs", "pub fn run() {}\n");
    ws.write("src/helper.rs", "pub fn helper() { crate::run(); }\n");
    graph::EntityGraph g;
    for (auto& e : {entity("app::run", EntityKind::Function, "src/run.rs", 1),
                    entity("app::core::run", EntityKind::Function, "src/core.rs", 1),
                    entity("app::helper", EntityKind::Function, "src/helper.rs", 1),
                    entity("app::tests::checks_run", EntityKind::TestFunction, "src/run.rs", 3)})
      EXPECT_TRUE(g.add_node(e).ok());
    // Both relations point from the dependent to app::run. A build for app::run therefore takes in
    // src/helper.rs too, which the tests that delete that file rely on.
    EXPECT_TRUE(g.add_relation({"app::helper", "app::run", RelationKind::Calls}).ok());
    EXPECT_TRUE(g.add_relation({"app::tests::checks_run", "app::run", RelationKind::Tests}).ok());
    // The build takes a path and loads the graph from disk, so the graph has to be written out as
    // an artifact and not just kept in memory.
    EXPECT_TRUE(vxb::write_graph_snapshot_artifact(graph_path(), g.to_snapshot()).ok());
    // The store is made up front so that its clock can be replaced before the first build; a state
    // without one gets its store from the build itself.
    state.scoped_contexts = std::make_shared<ScopedContextStore>();
    store().clock = StoreClock{[this] { return mono; }, [this] { return wall; }};
  }
  std::string graph_path() const { return ws / "graph.vx"; }
  ScopedContextStore& store() { return *state.scoped_contexts; }

  // Runs a whole build as request 3 with the graph marked as explicitly chosen. The envelope comes
  // back unexamined, so callers check success through failure_of or the result members.
  json::Value build(std::string_view arguments, BlastRadiusMode mode = BlastRadiusMode::Conservative,
                    uint64_t pages = 120) {
    return build_scoped_context(state, json::Value(3), parse(arguments), ws.path(), GraphChoice{graph_path(), true},
                                mode, pages);
  }
};

// Returns a reference into the envelope, which must outlive its use. The static null gives a
// missing result something valid to refer to after the failure has been recorded.
const json::Value& result_of(const json::Value& envelope) {
  static const json::Value kNull;
  const json::Value* r = envelope.find("result");
  EXPECT_TRUE(r) << json::to_compact(envelope);
  return r ? *r : kNull;
}

// Expects a reply whose content holds at least one item with a text. The text is returned by
// value, so it survives when the envelope was a temporary.
std::string text_of(const json::Value& envelope) {
  return result_of(envelope).find("content")->as_array().at(0).find("text")->as_string();
}

// The code and message of a tool error, or "ok".
std::pair<std::string, std::string> failure_of(const json::Value& envelope) {
  const json::Value& r = result_of(envelope);
  // The flag has to be tested first: structuredContent holds an error member only in a failed
  // reply, while a good one holds the report and the manifest.
  if (!r.find("isError")->as_bool()) return {"ok", ""};
  const json::Value& e = *r.find("structuredContent")->find("error");
  return {e.find("code")->as_string(), e.find("message")->as_string()};
}

TEST(ScopedBuild, TheLastSegmentOfOneIdNamesItAndTheReplyEndsWithTheContextLines) {
  Workspace w;
  const json::Value envelope = w.build(R"({"entity":"helper"})");
  // The request id passed in by build() must come back as the JSON number 3, not as a string.
  EXPECT_EQ(json::to_compact(*envelope.find("id")), "3");
  const json::Value& result = result_of(envelope);
  EXPECT_FALSE(result.find("isError")->as_bool());

  // The expected report is computed again from the same artifact, so this test fixes the two
  // closing lines literally and leaves the report's own wording to the renderer.
  graph::EntityGraph g = std::move(graph::EntityGraph::load_from_artifact(w.graph_path()).value());
  const graph::query::BlastRadiusReport report = graph::query::blast_radius_for_entity(g, "app::helper");
  // The expiry is the wall clock plus the lifetime: 09:15:02.125 plus 7200 seconds gives
  // 11:15:02.125. The injected wall clock is what makes this text repeatable.
  EXPECT_EQ(text_of(envelope),
            graph::query::render_blast_radius_text(report, BlastRadiusMode::Conservative, false) +
                "\nScoped context: ctx_00000001 expires at 2026-01-31T11:15:02.125+00:00 (7200 seconds after last "
                "successful request)\nUse vellix_context actions scoped_context_search, scoped_context_node, "
                "scoped_context_neighbors, or scoped_context_dispose with this id.\n");

  const json::Value& structured = *result.find("structuredContent");
  // Collecting the keys in order checks that there are exactly these two members and also the
  // order in which they are written.
  std::vector<std::string> keys;
  for (const json::Member& m : structured.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"blast_radius", "scoped_context"}));
  EXPECT_EQ(structured.find("blast_radius")->find("source")->as_string(), "app::helper");
  const json::Value& manifest = *structured.find("scoped_context");
  EXPECT_EQ(manifest.find("id")->as_string(), "ctx_00000001");
  EXPECT_EQ(manifest.find("source")->as_string(), "app::helper");
  EXPECT_EQ(manifest.find("ttl_seconds")->as_u64(), 7200u);

  // The stored context: fingerprints of the graph and of every included source, and its weight.
  ASSERT_EQ(w.store().contexts.size(), 1u);
  const ScopedContext& c = w.store().contexts.at("ctx_00000001");
  ContentHasher hasher;
  EXPECT_EQ(c.graph_revision, hasher.fingerprint_file(w.graph_path()).value());
  EXPECT_EQ(manifest.find("graph_revision")->as_string(), c.graph_revision);
  EXPECT_EQ(c.graph_choice.path, w.graph_path());
  EXPECT_TRUE(c.graph_choice.explicit_graph);
  const std::vector<std::string> included = included_source_paths(c.doc);
  // Without this check the comparison of the two path lists further down would also hold if both
  // were empty.
  EXPECT_FALSE(included.empty());
  std::vector<std::string> hashed;
  // The keys are gathered in iteration order, so the comparison with included covers the order of
  // the paths as well as the set. Each fingerprint is recomputed from the file on disk.
  for (const auto& [path, fingerprint] : c.source_hashes) {
    hashed.push_back(path);
    EXPECT_EQ(fingerprint, hasher.fingerprint_source(w.ws.path(), path).value()) << path;
  }
  EXPECT_EQ(hashed, included);
  // The weight charged against the store's byte limit is the sum of three compact JSON sizes:
  // document, reasons and manifest. The source fingerprints are not part of it.
  EXPECT_EQ(c.size_bytes, output::compact_size(doc_tree::doc_tree_document_to_json_value(c.doc)) +
                              output::compact_size(reason_map_to_json_value(c.reasons)) +
                              output::compact_size(runtime_context_index_manifest_to_json_value(c.manifest)));
  // The clock has not moved since the start, so creation and last access both equal its initial
  // value.
  EXPECT_EQ(c.created_at, w.mono);
  EXPECT_EQ(c.last_access, w.mono);
}

TEST(ScopedBuild, FailuresAreToolErrorsThatLeaveTheStoreAsItWas) {
  struct Case {
    const char* label;
    const char* arguments;
    // Breaks the workspace after it is set up and before the build. It is null where the arguments
    // alone cause the failure, so it is tested before the call.
    std::function<void(Workspace&)> spoil;
    std::string message;  // "{ws}" stands for the workspace
  };
  // The cases fail at different stages: loading the graph, resolving the entity, and hashing
  // sources once the blast radius is known. An ambiguous tail such as `run`, which ends both
  // app::run and app::core::run, gets the same message as an entity that doesn't exist.
  const Case cases[] = {
      {"missing graph", R"({"entity":"app::run"})", [](Workspace& w) { (void)os::remove_file(w.graph_path()); },
       "failed to load graph from {ws}/graph.vx: "},
      {"a tail of two ids", R"({"entity":"run"})", nullptr, "no entity found matching `run`"},
      {"a tail of two ids, with its separator", R"({"entity":"::run"})", nullptr, "no entity found matching `::run`"},
      {"no such entity", R"({"entity":"app::nothing"})", nullptr, "no entity found matching `app::nothing`"},
      {"an included source deleted", R"({"entity":"app::run"})",
       [](Workspace& w) { (void)os::remove_file(w.ws / "src/helper.rs"); },
       "failed to hash included source `src/helper.rs` at {ws}/src/helper.rs: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case needs its own workspace, because spoiling deletes files and the checks below
    // expect a counter still at zero.
    Workspace w;
    if (c.spoil) c.spoil(w);
    const json::Value envelope = w.build(c.arguments);
    // A failed build is still a JSON-RPC result, with isError set inside it, and not a
    // protocol-level error.
    ASSERT_TRUE(envelope.find("result")) << json::to_compact(envelope);
    const auto [code, message] = failure_of(envelope);
    EXPECT_EQ(code, "scoped_context_build_failed");
    // The pattern comes from the table at run time, so fmt needs the runtime wrapper in place of
    // its compile-time check.
    const std::string expected = fmt::format(fmt::runtime(c.message), fmt::arg("ws", w.ws.path()));
    // A message ending in a colon and a space is a prefix that the underlying cause follows. The
    // size comparison makes sure that some cause is really there.
    if (expected.ends_with(": "))
      EXPECT_TRUE(message.starts_with(expected) && message.size() > expected.size()) << message;
    else
      EXPECT_EQ(message, expected);
    // A zero counter shows that the id is taken after the last step that can fail here, the
    // hashing of the sources; otherwise failed builds would leave gaps in the ids.
    EXPECT_EQ(w.store().next_id, 0u);
    EXPECT_TRUE(w.store().contexts.empty());
  }

  // After a failed build the next good one is still the first id of the process.
  Workspace w;
  EXPECT_EQ(failure_of(w.build(R"({"entity":"run"})")).first, "scoped_context_build_failed");
  EXPECT_EQ(failure_of(w.build(R"({"entity":"app::run"})")).first, "ok");
  EXPECT_TRUE(w.store().contexts.contains("ctx_00000001"));
}

TEST(ScopedBuild, AFailedBuildLeavesEveryStoredContextAlone) {
  Workspace w;
  ASSERT_EQ(failure_of(w.build(R"({"entity":"app::run"})")).first, "ok");
  w.mono += 7300s;  // the stored context has expired, but only a build that gets through prunes it
  // The first build hashed this file as a source affected by app::run, so its loss makes the same
  // request fail at the hashing step.
  ASSERT_TRUE(os::remove_file(w.ws / "src/helper.rs").ok());
  EXPECT_EQ(failure_of(w.build(R"({"entity":"app::run"})")).first, "scoped_context_build_failed");
  // One id was handed out, to the first build. The failed one neither took a number nor pruned,
  // though 7300 seconds is past the 7200 second lifetime.
  EXPECT_EQ(w.store().next_id, 1u);
  EXPECT_TRUE(w.store().contexts.contains("ctx_00000001"));
}

TEST(ScopedBuild, FileFormAndFlagsAreReadAsTheyStand) {
  Workspace w;
  // A file no entity belongs to still builds a context.
  const json::Value none = w.build(R"({"file":"src/nothing.rs"})");
  ASSERT_EQ(failure_of(none).first, "ok");
  // No entity supplies a name here, so the source is the file path from the request, and the
  // report counts nothing as affected.
  EXPECT_EQ(result_of(none).find("structuredContent")->find("scoped_context")->find("source")->as_string(),
            "src/nothing.rs");
  EXPECT_EQ(result_of(none).find("structuredContent")->find("blast_radius")->find("total_affected")->as_u64(), 0u);

  graph::EntityGraph g = std::move(graph::EntityGraph::load_from_artifact(w.graph_path()).value());
  const graph::query::BlastRadiusReport report = graph::query::blast_radius_for_file(g, "src/run.rs");
  struct Case {
    const char* arguments;
    bool explain;
  };
  // Only the JSON boolean true turns explanations on. The string "true" and the number 1 count as
  // false and don't make the request fail.
  const Case cases[] = {
      {R"({"file":"src/run.rs","explain":true})", true},
      {R"({"file":"src/run.rs","explain":"true"})", false},
      {R"({"file":"src/run.rs","explain":1})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string text = text_of(w.build(c.arguments, BlastRadiusMode::TestSelection));
    const std::string report_text =
        graph::query::render_blast_radius_text(report, BlastRadiusMode::TestSelection, c.explain);
    // Only the start is compared, because each build takes a new id and the closing line that
    // names it differs from case to case.
    EXPECT_TRUE(text.starts_with(report_text + "\nScoped context: ")) << text;
  }
  // The build for src/nothing.rs took the first id, so the second belongs to the first case of the
  // loop.
  EXPECT_EQ(w.store().contexts.at("ctx_00000002").manifest.mode, "test-selection");
}

TEST(ScopedBuild, EveryBuildIsANewIndependentContext) {
  Workspace w;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(failure_of(w.build(R"({"entity":"app::run"})")).first, "ok");
  ASSERT_EQ(w.store().contexts.size(), 2u);
  // Equal requests are not merged into one context, yet they give equal documents. Removing one
  // below must leave the other readable.
  EXPECT_EQ(w.store().contexts.at("ctx_00000001").doc, w.store().contexts.at("ctx_00000002").doc);
  EXPECT_TRUE(remove_scoped_context(w.store(), "ctx_00000001"));
  EXPECT_TRUE(lookup_scoped_context(w.store(), "ctx_00000002").ok());
}

TEST(ScopedBuild, TheSeventeenthBuildEvictsTheLeastRecentlyRead) {
  Workspace w;
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(failure_of(w.build(R"({"entity":"app::run"})")).first, "ok");
    // A second between builds gives the contexts read times of 0 to 15 seconds, so the eviction
    // below is decided by read time and not by a tie-break.
    w.mono += 1s;
  }
  // The oldest context is read again; the second oldest is now the least recently read.
  ASSERT_TRUE(lookup_scoped_context(w.store(), "ctx_00000001").ok());
  w.mono += 1s;
  // At 17 seconds the first context was last read at 16 and the second at 1, so the second goes.
  // Nothing is near its 7200 second lifetime, so expiry plays no part.
  ASSERT_EQ(failure_of(w.build(R"({"entity":"app::run"})")).first, "ok");
  EXPECT_EQ(w.store().contexts.size(), 16u);
  EXPECT_TRUE(w.store().contexts.contains("ctx_00000001"));
  EXPECT_FALSE(w.store().contexts.contains("ctx_00000002"));
  EXPECT_TRUE(w.store().contexts.contains("ctx_00000017"));
}

TEST(ScopedBuild, AStateWithoutAStoreGetsOneWithTheFixedLimits) {
  Workspace w;
  protocol::ServerState fresh;
  // Passes no request id and a page argument of 1; the build must still succeed and leave its
  // store in the state for later requests.
  const json::Value envelope =
      build_scoped_context(fresh, std::nullopt, parse(R"({"entity":"app::run"})"), w.ws.path(),
                           GraphChoice{w.graph_path(), true}, BlastRadiusMode::Conservative, 1);
  EXPECT_EQ(failure_of(envelope).first, "ok");
  ASSERT_TRUE(fresh.scoped_contexts);
  EXPECT_EQ(fresh.scoped_contexts->max_entries, kMaxContexts);
  EXPECT_EQ(fresh.scoped_contexts->max_bytes, kMaxContextBytes);
  EXPECT_EQ(fresh.scoped_contexts->next_id, 1u);
}

TEST(ScopedEntityResolution, ExactIdFirstThenOneSuffix) {
  graph::EntityGraph g;
  // The ids are chosen to collide: x::prun ends with `run` but not with `::run`, and sole has no
  // separator at all.
  for (const char* id : {"app::run", "app::core::run", "app::helper", "x::prun", "sole"})
    ASSERT_TRUE(g.add_node(entity(id, EntityKind::Function, "src/a.rs", 1)).ok());
  // A suffix counts only when exactly one id ends with it; two or more give no result instead of a
  // pick. The empty text ends all five ids, so it names none.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"app::run", "app::run"},         // exact, though app::core::run also ends with it
      {"helper", "app::helper"},        // the last segment
      {"elper", "app::helper"},         // a plain suffix, not only whole segments
      {"core::run", "app::core::run"},  // a tail of two segments
      {"run", std::nullopt},            // app::run, app::core::run and x::prun
      {"::run", std::nullopt},          // app::run and app::core::run
      {"nothing", std::nullopt},       {"sole", "sole"}, {"", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(resolve_entity_text(g, text), id) << text;
}

// The source is optional so that a page without a path and a page with an empty one can both be
// built; the path list must skip either.
doc_tree::IndexNode page(std::string title, std::optional<std::string> source,
                         std::vector<doc_tree::IndexNode> kids = {}) {
  doc_tree::IndexNode n;
  n.title = std::move(title);
  n.source_path = std::move(source);
  n.nodes = std::move(kids);
  return n;
}

TEST(ScopedSourcePaths, DistinctNonEmptyPathsInByteOrderWithoutTheDot) {
  doc_tree::DocTreeDocument doc = doc_tree::DocTreeDocument::make(
      "d", "D", doc_tree::DocTreeCorpusKind::Corpus,
      {page("Code", ".", {page("b", "src/b.rs", {page("b::f", "src/b.rs")}), page("a", "src/a.rs")}),
       page("Docs", std::nullopt, {page("empty", ""), page("readme", "README.md"), page("B", "Src/B.rs")})});
  // Byte order puts capitals first, and case matters, so Src/B.rs and src/b.rs both stay. The
  // src/b.rs shared by a page and its child appears once.
  EXPECT_EQ(included_source_paths(doc), (std::vector<std::string>{"README.md", "Src/B.rs", "src/a.rs", "src/b.rs"}));
  EXPECT_TRUE(included_source_paths(doc_tree::DocTreeDocument{}).empty());
}

TEST(ScopedDocumentSize, CountsTheCompactTextOfTheWholeDocument) {
  // The shapes cover what a size count can get wrong: an empty list, a quote and a newline that
  // need escaping, commas between siblings, nested children and a non-ASCII path.
  const std::vector<std::vector<doc_tree::IndexNode>> structures = {
      {},
      {page("only \"quoted\"\n", "src/a.rs")},
      {page("one", "src/a.rs", {page("deep", std::nullopt, {page("deeper", "é.rs")})}), page("two", std::nullopt),
       page("three", "src/c.rs")},
  };
  for (const auto& structure : structures) {
    doc_tree::DocTreeDocument doc =
        doc_tree::DocTreeDocument::make("d", "Doc", doc_tree::DocTreeCorpusKind::Corpus, structure);
    doc.source_path = "docs/x.md";
    // The count must match the real serialised length to the byte, since the weight of a stored
    // context is defined by compact sizes.
    EXPECT_EQ(document_compact_size(doc), json::to_compact(doc_tree::doc_tree_document_to_json_value(doc)).size())
        << structure.size();
  }
}

}  // namespace scoped_context_build_test
}  // namespace vellix::mcp::scoped_context

namespace vellix::mcp::scoped_context {
namespace scoped_context_build_test {

TEST(ScopedReasonsSize, CountsTheCompactTextOfTheMapWithSharedPaths) {
  graph::query::ImpactStep step;
  step.from = "app::\"caller\"";
  step.relation = graph::model::RelationKind::Calls;
  step.to = "app::run";
  // Two steps in one vector, which several reasons then point to. Sharing saves memory only: the
  // JSON writes the path out in full for each reason, so the count must add it each time.
  const doc_tree::ReasonPath shared = std::make_shared<const std::vector<graph::query::ImpactStep>>(2, step);
  const doc_tree::ReasonPath empty = std::make_shared<const std::vector<graph::query::ImpactStep>>();
  const doc_tree::DocTreeReason with_path{"Direct impact", "reached", "direct", 1, shared};
  const doc_tree::DocTreeReason seed{"Seed", "Seed entity", {}, {}, {}};
  const doc_tree::DocTreeReason empty_path{"Seed", "Seed file", {}, 0, empty};
  // Covers no nodes, a node without reasons, and a mix in which the shared path occurs three times
  // and one key needs escaping.
  const std::vector<doc_tree::ReasonMap> maps = {
      {},
      {{"n-1", {}}},
      {{"n-1", {seed}}, {"n-\u00e9\n", {with_path, empty_path, with_path}}, {"n-3", {with_path}}},
  };
  for (const doc_tree::ReasonMap& map : maps)
    EXPECT_EQ(reason_map_compact_size(map), json::to_compact(reason_map_to_json_value(map)).size()) << map.size();
}

}  // namespace scoped_context_build_test
}  // namespace vellix::mcp::scoped_context
