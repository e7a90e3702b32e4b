// The follow-up actions on a stored context: argument checks before any lookup, the texts and
// structured objects of summary, search, node, neighbors and dispose, limits, renewal, expiry and
// staleness, and results that ignore the output budgets.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "support/temp_dir.hpp"
#include "vellix_mcp_core/mcp/output.hpp"
#include "vellix_mcp_core/mcp/scoped_context.hpp"

namespace vellix::mcp::scoped_context {
namespace scoped_context_actions_test {

using namespace std::chrono_literals;
using doc_tree::IndexNode;
using vellix::testing::TempDir;

// Malformed text is recorded as a test failure with the text itself, and a default value is
// returned so that the test can run on and report more.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.value_or(json::Value());
}

// Sets just the fields that most nodes need; the line number and the two summaries stay unset
// until the caller fills them in.
IndexNode page(std::string id, std::string title, std::optional<std::string> source = std::nullopt,
               std::vector<IndexNode> kids = {}) {
  IndexNode n;
  n.node_id = std::move(id);
  n.title = std::move(title);
  n.source_path = std::move(source);
  n.nodes = std::move(kids);
  return n;
}

doc_tree::DocTreeReason reason(std::string category, std::string detail) {
  return doc_tree::DocTreeReason{std::move(category), std::move(detail), {}, {}, {}};
}

// Pre-order: 0000 n-code, 0001 n-a, 0002 n-a1, 0003 n-b, 0004 n-docs, 0005 to 0029 the gamma
// pages, 0030 n-more.
doc_tree::DocTreeDocument sample_doc() {
  // n-a carries its own summary while its child has just a prefix summary, so the neighbor cases
  // see both sources of the `summary` member.
  IndexNode a = page("n-a", "alpha one", "src/a.rs", {page("n-a1", "alpha child")});
  a.line_num = 3;
  a.summary = "first alpha";
  a.nodes[0].prefix_summary = "the child's prefix";
  std::vector<IndexNode> gamma;
  // The 25 pages exceed both the default of 10 search hits and the 20 neighbors given without a
  // limit, so either cut is visible. The ids are zero-padded but the titles are not: n-g03 is
  // "gamma page 3".
  for (int i = 0; i < 25; ++i) gamma.push_back(page(fmt::format("n-g{:02}", i), fmt::format("gamma page {}", i)));
  doc_tree::DocTreeDocument doc;
  doc.doc_id = "blast-radius-context-app-run";
  doc.doc_name = "Scoped";
  doc.kind = doc_tree::DocTreeCorpusKind::Corpus;
  doc.structure = {page("n-code", "Code", ".", {std::move(a), page("n-b", "beta", "src/b.rs")}),
                   page("n-docs", "Docs", std::nullopt, std::move(gamma)), page("n-more", "More")};
  return doc;
}

// A store on a fake clock holding one context over a workspace with a graph and two sources.
struct Fixture {
  TempDir ws;
  protocol::ServerState state;
  // The store's time stands still until advance moves it. `mono` supplies the access times and
  // `wall` the expiry text: 09:15:02.125 plus the 7200 seconds of life gives 11:15:02.125.
  MonotonicInstant mono{};
  time::Timestamp wall = *time::parse_rfc3339("2026-01-31T09:15:02.125Z");
  std::string id;

  // Puts a context straight into the store without running a tool that would make one. The files
  // are written before they are hashed, so the context starts out fresh.
  explicit Fixture(doc_tree::DocTreeDocument doc = sample_doc(), doc_tree::ReasonMap reasons = sample_reasons()) {
    ws.write("graph.vx", "VXB1 graph");
    ws.write("src/a.rs", "fn a() {}\n");
    ws.write("src/b.rs", "fn b() {}\n");
    state.scoped_contexts = std::make_shared<ScopedContextStore>();
    // The clock must be in place before expires_at_text below reads it. Both lambdas hold `this`,
    // so a Fixture has to stay where it was built; a copy's store would still read the first
    // object's times.
    store().clock = StoreClock{[this] { return mono; }, [this] { return wall; }};
    ScopedContext c;
    // The store is new, so the first id is ctx_00000001, which the tests spell out in their
    // arguments and expected messages.
    c.id = id = take_next_id(store());
    c.doc = std::move(doc);
    c.reasons = std::move(reasons);
    c.manifest.id = c.id;
    c.manifest.ttl_seconds = 7200;
    c.manifest.expires_at = expires_at_text(store());
    c.manifest.source = "app::run";
    c.workspace_root = ws.path();
    c.graph_choice = {ws / "graph.vx", true};
    ContentHasher hasher;
    // Later lookups compare the files with these fingerprints, so they come from the same hasher
    // functions and not from literals. The graph path has to be set first, since it is read here.
    c.graph_revision = hasher.fingerprint_file(c.graph_choice.path).value_or("");
    for (const char* s : {"src/a.rs", "src/b.rs"})
      c.source_hashes[s] = hasher.fingerprint_source(ws.path(), s).value_or("");
    c.created_at = c.last_access = mono;
    c.size_bytes = 1000;
    insert_scoped_context(store(), std::move(c));
  }
  // Keyed by node id. n-b has two reasons to show that their order is kept, and n-a1 has none, so
  // it must be answered with an empty list.
  static doc_tree::ReasonMap sample_reasons() {
    doc_tree::ReasonMap r;
    r["n-a"] = {reason("Seed", "Seed entity")};
    r["n-b"] = {reason("Direct impact", "Function reached by blast-radius"), reason("Affected test", "a test")};
    return r;
  }
  ScopedContextStore& store() { return *state.scoped_contexts; }
  // Moves both clocks by the same amount, so that the age of the context and the times shown in
  // the answers stay in step.
  void advance(std::chrono::nanoseconds d) {
    mono += d;
    wall = time::add_nanos(wall, d.count());
  }
  json::Value call(std::string_view arguments) {
    return handle_scoped_context_action(state, json::Value("req"), parse(arguments));
  }
  // The call with the fixture's id spliced in for {id}.
  json::Value act(std::string_view action, std::string_view rest = "") {
    // The doubled braces print as single ones, and `rest` lands right after the id. It must
    // therefore be empty or start with a comma, as in `,"limit":3`, and it is inserted without any
    // escaping.
    return call(fmt::format(R"({{"action":"{}","id":"{}"{}}})", action, id, rest));
  }
};

// Returns a reference into the envelope, so the envelope must outlive its use: a named variable,
// or a temporary consumed within the same expression.
const json::Value& result_of(const json::Value& envelope) {
  static const json::Value kNull;
  const json::Value* r = envelope.find("result");
  EXPECT_TRUE(r) << json::to_compact(envelope);
  return r ? *r : kNull;
}
std::string text_of(const json::Value& envelope) {
  return result_of(envelope).find("content")->as_array().at(0).find("text")->as_string();
}
const json::Value& structured_of(const json::Value& envelope) { return *result_of(envelope).find("structuredContent"); }
std::string compact(const json::Value& v) { return json::to_compact(v); }

// The -32602 message of an error envelope, or a description of what came instead.
std::string invalid_params(const json::Value& envelope) {
  // On an envelope without an error, the returned description cannot equal an expected message, so
  // the caller's comparison fails and prints what was really answered.
  const json::Value* e = envelope.find("error");
  if (!e) return "(no error) " + compact(envelope);
  EXPECT_EQ(compact(*e->find("code")), "-32602");
  return e->find("message")->as_string();
}
using Failure = std::pair<std::string, std::string>;

// The code and message of a tool error, or "ok".
Failure failure_of(const json::Value& envelope) {
  // Tool errors are not JSON-RPC errors: they arrive as a normal result with `isError` set and the
  // code and message under `structuredContent`. Successful results must carry `isError` too, as it
  // is read without a check.
  const json::Value& r = result_of(envelope);
  if (!r.find("isError")->as_bool()) return {"ok", ""};
  const json::Value& e = *r.find("structuredContent")->find("error");
  return {e.find("code")->as_string(), e.find("message")->as_string()};
}

TEST(ScopedActions, ArgumentErrorsComeFirstAndLeaveAnExpiredContextWhereItIs) {
  Fixture f;
  f.advance(7201s);  // the context has expired; a lookup would remove it
  // The cases also fix the order of the checks. "bogus" without an id complains about the id, so
  // the id comes before the action's name; an unknown action is reported before its missing query
  // or node_id. A query of the wrong type counts as missing, even next to a bad limit.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "missing required field 'action'"},
      {R"({"id":"ctx_00000001"})", "missing required field 'action'"},
      {R"({"action":5,"id":"ctx_00000001"})", "missing required field 'action'"},
      {R"({"action":"bogus"})", "missing required field 'id'"},
      {R"({"action":"scoped_context_summary","id":7})", "missing required field 'id'"},
      {R"({"action":"scoped_context_searches","id":"ctx_00000001"})",
       "unknown vellix_context action: scoped_context_searches"},
      {R"({"action":"scoped_context_","id":"ctx_00000001"})", "unknown vellix_context action: scoped_context_"},
      {R"({"action":"context_index_","id":"ctx_00000001"})", "unknown vellix_context action: context_index_"},
      {R"({"action":"Scoped_Context_Summary","id":"ctx_00000001"})",
       "unknown vellix_context action: Scoped_Context_Summary"},
      {R"({"action":"scoped_context_search","id":"ctx_00000001"})", "missing required field 'query'"},
      {R"({"action":"context_index_search","id":"ctx_00000001","query":["a"],"limit":"x"})",
       "missing required field 'query'"},
      {R"({"action":"scoped_context_node","id":"ctx_00000001","query":"n-a"})", "missing required field 'node_id'"},
      {R"({"action":"context_index_neighbors","id":"ctx_00000001","node_id":null})",
       "missing required field 'node_id'"},
  };
  for (const auto& [arguments, message] : cases) {
    EXPECT_EQ(invalid_params(f.call(arguments)), message) << arguments;
    // A lookup at this time would drop the expired context, so its presence after each call proves
    // that the arguments were refused before the store was consulted.
    EXPECT_TRUE(f.store().contexts.contains(f.id)) << arguments;
  }
  // Arguments that are not an object have no members.
  EXPECT_EQ(invalid_params(handle_scoped_context_action(f.state, std::nullopt, json::Value(nullptr))),
            "missing required field 'action'");
  // Once the arguments hold, the lookup reports the expiry and removes the context.
  EXPECT_EQ(failure_of(f.act("scoped_context_summary")).first, "scoped_context_expired");
  // The same call gives a different code the second time: the expiry is reported once, and after
  // the removal the id is as unknown as one that never existed.
  EXPECT_EQ(failure_of(f.act("scoped_context_summary")),
            (Failure("scoped_context_not_found", "scoped context `ctx_00000001` was not found or has expired")));
}

TEST(ScopedActions, SummaryGivesTheManifestRenewed) {
  Fixture f;
  // The read happens at 10:15:02.125, so the renewed expiry is 12:15:02.125. Without the renewal
  // the manifest would still say 11:15:02.125.
  f.advance(1h);
  const json::Value envelope = f.act("context_index_summary");
  EXPECT_EQ(compact(*envelope.find("id")), R"("req")");
  EXPECT_EQ(text_of(envelope), "Scoped context ctx_00000001 summary");
  const json::Value& manifest = *structured_of(envelope).find("scoped_context");
  EXPECT_EQ(structured_of(envelope).as_object().size(), 1u);
  EXPECT_EQ(manifest.find("id")->as_string(), "ctx_00000001");
  EXPECT_EQ(manifest.find("expires_at")->as_string(), "2026-01-31T12:15:02.125+00:00");
  EXPECT_EQ(manifest.find("source")->as_string(), "app::run");
  EXPECT_FALSE(result_of(envelope).find("isError")->as_bool());
}

TEST(ScopedActions, SearchLimits) {
  // A limit of 0 is raised to 1. A string, a negative number, a fraction and null are no errors
  // but fall back to 10. The 25 for a limit of 1000 is the number of gamma pages, not a cap.
  const std::pair<const char*, size_t> cases[] = {
      {"", 10},
      {R"(,"limit":0)", 1},
      {R"(,"limit":3)", 3},
      {R"(,"limit":"5")", 10},
      {R"(,"limit":-1)", 10},
      {R"(,"limit":2.5)", 10},
      {R"(,"limit":null)", 10},
      {R"(,"limit":1000)", 25},
  };
  Fixture f;
  for (const auto& [limit, hits] : cases) {
    const json::Value envelope = f.act("scoped_context_search", fmt::format(R"(,"query":"gamma"{})", limit));
    EXPECT_EQ(structured_of(envelope).find("hits")->as_array().size(), hits) << limit;
    // The text counts the hits that are returned, not the pages that match: with a limit of 3 it
    // says 3, although 25 pages match.
    EXPECT_EQ(text_of(envelope), fmt::format("{} scoped hit(s) for: gamma", hits)) << limit;
  }
}

TEST(ScopedActions, SearchHitsCarryTheirReasonsAndBothNamesAgree) {
  Fixture f;
  f.advance(30min);
  const json::Value envelope = f.act("scoped_context_search", R"(,"query":"alpha","limit":5)");
  // The clock does not move between the two calls, so both carry the same renewed expiry and the
  // whole envelopes can be compared byte for byte.
  EXPECT_EQ(compact(f.act("context_index_search", R"(,"query":"alpha","limit":5)")), compact(envelope));
  const json::Value& s = structured_of(envelope);
  std::vector<std::string> keys;
  // Members are collected in their stored order, so this checks the order of the keys as well as
  // their presence.
  for (const json::Member& m : s.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "query", "expires_at", "hits"}));
  EXPECT_EQ(s.find("id")->as_string(), "ctx_00000001");
  EXPECT_EQ(s.find("query")->as_string(), "alpha");
  EXPECT_EQ(s.find("expires_at")->as_string(), "2026-01-31T11:45:02.125+00:00");
  // A map sorts by node id, so the comparison leaves the ranking of the hits open. It still fails
  // on a missing or an extra node.
  std::map<std::string, std::string> reasons_by_node;
  for (const json::Value& hit : s.find("hits")->as_array())
    reasons_by_node[hit.find("node_id")->as_string()] = compact(*hit.find("reasons"));
  EXPECT_EQ(reasons_by_node, (std::map<std::string, std::string>{
                                 {"n-a", R"([{"category":"Seed","detail":"Seed entity"}])"},
                                 {"n-a1", "[]"},
                             }));

  // A query that matches nothing is an empty answer, not an error; the query is echoed as sent.
  const json::Value none = f.act("context_index_search", R"(,"query":"  zzz  ")");
  EXPECT_EQ(text_of(none), "0 scoped hit(s) for:   zzz  ");
  EXPECT_EQ(compact(*structured_of(none).find("hits")), "[]");
  EXPECT_EQ(structured_of(none).find("query")->as_string(), "  zzz  ");
}

TEST(ScopedActions, NodeByIdOrLegacyAliasShowsTheRealId) {
  Fixture f;
  struct Case {
    const char* node_id;
    const char* text;
    const char* reasons;
  };
  // A four-digit alias is the node's pre-order position: 0000 is n-code, 0001 n-a, 0002 n-a1 and
  // 0003 n-b. The first two cases reach the same node, and both must answer with n-b.
  const Case cases[] = {
      {"n-b", "[n-b] beta",
       R"([{"category":"Direct impact","detail":"Function reached by blast-radius"},)"
       R"({"category":"Affected test","detail":"a test"}])"},
      {"0003", "[n-b] beta",
       R"([{"category":"Direct impact","detail":"Function reached by blast-radius"},)"
       R"({"category":"Affected test","detail":"a test"}])"},
      {"0002", "[n-a1] alpha child", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node_id);
    const json::Value envelope = f.act("scoped_context_node", fmt::format(R"(,"node_id":"{}")", c.node_id));
    EXPECT_EQ(text_of(envelope), c.text);
    const json::Value& s = structured_of(envelope);
    std::vector<std::string> keys;
    for (const json::Member& m : s.as_object()) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "expires_at", "view", "reasons"}));
    EXPECT_EQ(compact(*s.find("reasons")), c.reasons);
    const doc_tree::DocTreeDocument doc = sample_doc();
    // The expected view comes from an untouched copy of the document, looked up by the same id or
    // alias, so the action must pass the view on unchanged.
    EXPECT_EQ(compact(*s.find("view")),
              compact(doc_tree::doc_tree_node_view_to_json_value(*doc_tree::node_view(doc, c.node_id))));
  }
  for (const char* action : {"scoped_context_node", "context_index_neighbors"}) {
    // Both actions must refuse an unknown node with the same code and message, and the context
    // survives the first failure, or the second would report a missing context.
    EXPECT_EQ(failure_of(f.act(action, R"(,"node_id":"n-zzz")")),
              (Failure("scoped_context_node_not_found", "node `n-zzz` was not found in scoped context `ctx_00000001`")))
        << action;
  }
}

TEST(ScopedActions, NeighborsGiveParentChildrenAndSiblings) {
  struct Case {
    const char* rest;
    const char* text;
    const char* structured;  // without id and expires_at
  };
  // n-code shows a null parent, with the other top-level nodes as its siblings. For 0002 the text
  // repeats the alias as sent while the object holds the real id. The limit of 0 still yields one
  // child and one sibling, so it acts as 1. With a limit of 2, n-g03 gets the first two siblings
  // in document order, not the nearest.
  const Case cases[] = {
      {R"(,"node_id":"n-code")", "Neighbors for scoped context node n-code",
       R"({"node":{"node_id":"n-code","title":"Code","source_path":"."},"parent":null,)"
       R"("children":[{"node_id":"n-a","title":"alpha one","source_path":"src/a.rs","line":3,"summary":"first alpha"},)"
       R"({"node_id":"n-b","title":"beta","source_path":"src/b.rs"}],)"
       R"("siblings":[{"node_id":"n-docs","title":"Docs"},{"node_id":"n-more","title":"More"}],"reasons":[]})"},
      {R"(,"node_id":"0002")", "Neighbors for scoped context node 0002",
       R"({"node":{"node_id":"n-a1","title":"alpha child","summary":"the child's prefix"},)"
       R"("parent":{"node_id":"n-a","title":"alpha one","source_path":"src/a.rs","line":3,"summary":"first alpha"},)"
       R"("children":[],"siblings":[],"reasons":[]})"},
      {R"(,"node_id":"n-a","limit":0)", "Neighbors for scoped context node n-a",
       R"({"node":{"node_id":"n-a","title":"alpha one","source_path":"src/a.rs","line":3,"summary":"first alpha"},)"
       R"("parent":{"node_id":"n-code","title":"Code","source_path":"."},)"
       R"("children":[{"node_id":"n-a1","title":"alpha child","summary":"the child's prefix"}],)"
       R"("siblings":[{"node_id":"n-b","title":"beta","source_path":"src/b.rs"}],)"
       R"("reasons":[{"category":"Seed","detail":"Seed entity"}]})"},
      {R"(,"node_id":"n-g03","limit":2)", "Neighbors for scoped context node n-g03",
       R"({"node":{"node_id":"n-g03","title":"gamma page 3"},"parent":{"node_id":"n-docs","title":"Docs"},)"
       R"("children":[],"siblings":[{"node_id":"n-g00","title":"gamma page 0"},)"
       R"({"node_id":"n-g01","title":"gamma page 1"}],"reasons":[]})"},
  };
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    const json::Value envelope = f.act("scoped_context_neighbors", c.rest);
    EXPECT_EQ(text_of(envelope), c.text);
    // A copy of the members, so that `id` and `expires_at` can be checked by position and left
    // out; the rest is rebuilt in order for comparison with the literal.
    json::Object rest = structured_of(envelope).as_object();
    ASSERT_GE(rest.size(), 2u);
    EXPECT_EQ(rest.begin()->key, "id");
    EXPECT_EQ(std::next(rest.begin())->key, "expires_at");
    json::Object tail;
    for (auto it = std::next(rest.begin(), 2); it != rest.end(); ++it) tail.set(it->key, it->value);
    EXPECT_EQ(compact(json::Value(std::move(tail))), c.structured);
  }
  // Without a limit, up to 20 of each.
  const json::Value docs = f.act("context_index_neighbors", R"(,"node_id":"n-docs")");
  // n-docs has 25 children, cut to 20, and two siblings, n-code and n-more. The limit applies to
  // each list on its own, not to their sum.
  EXPECT_EQ(structured_of(docs).find("children")->as_array().size(), 20u);
  EXPECT_EQ(structured_of(docs).find("siblings")->as_array().size(), 2u);
}

TEST(ScopedActions, DisposeSaysWhetherAContextWentAndNeverRenews) {
  Fixture f;
  // Disposing of an unknown id is a normal answer with `false`, not a tool error, so a client may
  // repeat the call without handling a failure.
  EXPECT_EQ(text_of(f.call(R"({"action":"scoped_context_dispose","id":"ctx_99999999"})")),
            "Scoped context ctx_99999999 disposed: false");
  const json::Value first = f.act("context_index_dispose");
  EXPECT_EQ(text_of(first), "Scoped context ctx_00000001 disposed: true");
  // There is no `expires_at` here, unlike in the search, node and neighbor answers.
  EXPECT_EQ(compact(structured_of(first)), R"({"id":"ctx_00000001","disposed":true})");
  EXPECT_EQ(text_of(f.act("scoped_context_dispose")), "Scoped context ctx_00000001 disposed: false");
  EXPECT_EQ(failure_of(f.act("scoped_context_summary")).first, "scoped_context_not_found");

  // An expired context is pruned first, so it was not there to dispose of.
  Fixture g;
  // Exactly 7200 seconds, not one more: the context already counts as expired at the very end of
  // its lifetime.
  g.advance(7200s);
  EXPECT_EQ(compact(structured_of(g.act("scoped_context_dispose"))), R"({"id":"ctx_00000001","disposed":false})");
  EXPECT_TRUE(g.store().contexts.empty());
}

TEST(ScopedActions, DisposeLeavesOtherContextsUnread) {
  Fixture f;
  f.advance(10s);
  // The id belongs to no context, while the store holds another one. The clock has moved 10
  // seconds, so a stray renewal of that other context would be visible in the two checks below.
  EXPECT_EQ(text_of(f.call(R"({"action":"scoped_context_dispose","id":"ctx_00000002"})")),
            "Scoped context ctx_00000002 disposed: false");
  EXPECT_EQ(f.store().contexts.at(f.id).last_access, MonotonicInstant{});
  EXPECT_EQ(f.store().contexts.at(f.id).manifest.expires_at, "2026-01-31T11:15:02.125+00:00");
}

TEST(ScopedActions, EveryReadRenewsTheContext) {
  Fixture f;
  const std::pair<const char*, const char*> reads[] = {
      {"scoped_context_search", R"(,"query":"beta")"},
      {"scoped_context_node", R"(,"node_id":"n-b")"},
      {"scoped_context_neighbors", R"(,"node_id":"n-b")"},
  };
  // A read every half hour for four and a half hours: the context outlives its first two hours.
  for (int round = 1; round <= 3; ++round) {
    for (const auto& [action, rest] : reads) {
      f.advance(30min);
      const json::Value envelope = f.act(action, rest);
      ASSERT_EQ(failure_of(envelope).first, "ok") << action;
      // The wall clock was advanced just before the call, so the expected value is the time of
      // this read plus two hours. The first read, at 09:45:02.125, gives 11:45:02.125.
      EXPECT_EQ(structured_of(envelope).find("expires_at")->as_string(),
                time::format_rfc3339(time::add_nanos(f.wall, std::chrono::nanoseconds(2h).count())))
          << action;
    }
  }
}

TEST(ScopedActions, AChangedSourceMakesTheContextStaleOnce) {
  Fixture f;
  // Rewriting a file may change its time stamp, so this shows that freshness depends on the
  // content alone.
  f.ws.write("src/b.rs", "fn b() {}\n");  // the same bytes again: still fresh
  EXPECT_EQ(failure_of(f.act("scoped_context_summary")).first, "ok");
  // One letter differs and the length is the same, so a comparison of file sizes would miss the
  // change.
  f.ws.write("src/b.rs", "fn c() {}\n");
  EXPECT_EQ(
      failure_of(f.act("scoped_context_search", R"(,"query":"beta")")),
      (Failure(
          "scoped_context_stale",
          "scoped context `ctx_00000001` is stale because included source `src/b.rs` changed; rerun blast-radius")));
  // Reporting the staleness also removed the context, so the next call no longer finds it.
  // Restoring the file would not bring it back.
  EXPECT_EQ(failure_of(f.act("scoped_context_summary")).first, "scoped_context_not_found");
}

TEST(ScopedActions, ResultsGoOutWholeBeyondTheBudgets) {
  // 300 matching pages, each with a long reason: far more structured content than the budget.
  std::vector<IndexNode> pages;
  doc_tree::ReasonMap reasons;
  for (int i = 0; i < 300; ++i) {
    pages.push_back(page(fmt::format("n-{}", i), fmt::format("delta page {}", i)));
    // The reasons alone come to 300 times 2000, or 600000, bytes of detail text in the structured
    // answer.
    reasons[fmt::format("n-{}", i)] = {reason("Direct impact", std::string(2000, 'x'))};
  }
  doc_tree::DocTreeDocument doc;
  doc.structure = std::move(pages);
  Fixture f(std::move(doc), std::move(reasons));
  // The query is 70006 bytes long and is echoed in the text, which pushes the text over its budget
  // too. The pages match by "delta" alone, since the long second word occurs in none of them.
  const std::string query = "delta " + std::string(70000, 'q');
  const json::Value envelope = f.act("scoped_context_search", fmt::format(R"(,"query":"{}","limit":1000)", query));
  EXPECT_EQ(text_of(envelope), "300 scoped hit(s) for: " + query);
  EXPECT_GT(text_of(envelope).size(), output::MAX_TEXT_BYTES);
  EXPECT_EQ(structured_of(envelope).find("hits")->as_array().size(), 300u);
  // The two size checks compare with the real constants, so the test fails rather than quietly
  // losing its point if a budget is raised above what is built here.
  EXPECT_GT(output::compact_size(structured_of(envelope)), output::MAX_STRUCTURED_BYTES);
}

TEST(ScopedNodes, SummaryFallsBackToThePrefixSummary) {
  IndexNode n = page("n", "Title", "src/x.rs");
  n.line_num = 9;
  // With neither summary set the field stays empty; it is not filled from the title.
  EXPECT_EQ(node_summary(n), (ContextIndexNodeSummary{"n", "Title", "src/x.rs", 9, std::nullopt}));
  n.prefix_summary = "prefix";
  EXPECT_EQ(node_summary(n).summary, "prefix");
  // The prefix summary is still set at this point, so the node's own summary has to win over it
  // and not merely fill a gap.
  n.summary = "own";
  EXPECT_EQ(node_summary(n).summary, "own");
}

TEST(ScopedNodes, LocateFindsTheFirstInPreOrderAndLeavesItsIdOutOfTheSiblings) {
  // The id "dup" occurs four times, at three depths, so the result shows which one was found. A
  // search that finished each level before going deeper would stop at the top-level one and report
  // no parent.
  const std::vector<IndexNode> tree = {
      page("top", "Top", std::nullopt,
           {page("dup", "first dup", std::nullopt, {page("dup", "inner dup")}), page("x", "X"),
            page("dup", "second dup")}),
      page("dup", "top-level dup"),
  };
  // Pre-order: top, first dup, inner dup, x, second dup, top-level dup.
  struct Case {
    const char* id;
    std::optional<std::string> parent;  // "" for the top level; none: not found
    std::vector<std::string> siblings;
  };
  // For "dup" the second one beside it is dropped as well, because siblings are filtered by id and
  // not by position; that leaves x. Seen from x, both remain, so the list itself is not stripped
  // of duplicates.
  const Case cases[] = {
      {"top", "", {"dup"}},
      {"dup", "top", {"x"}},
      {"x", "top", {"dup", "dup"}},
      {"missing", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::optional<NodePlace> place = locate_node(tree, c.id, nullptr);
    // An empty `parent` string still counts as a value here, so top-level nodes must be found;
    // only the case with no value expects no result.
    ASSERT_EQ(place.has_value(), c.parent.has_value());
    if (!place) continue;
    std::vector<std::string> siblings;
    for (const ContextIndexNodeSummary& s : place->siblings) siblings.push_back(s.node_id);
    EXPECT_EQ(place->parent ? place->parent->node_id : "", *c.parent);
    EXPECT_EQ(siblings, c.siblings);
  }
  // A walk that starts below the top level reports the parent it was given.
  const IndexNode& top = tree[0];
  // Starts in the children of the first dup and passes that node as the parent. The inner dup is
  // an only child, so it has no siblings, and the ones outside the given list must not show up.
  std::optional<NodePlace> inner = locate_node(top.nodes[0].nodes, "dup", &top.nodes[0]);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->parent->title, "first dup");
  EXPECT_TRUE(inner->siblings.empty());
}

}  // namespace scoped_context_actions_test
}  // namespace vellix::mcp::scoped_context
