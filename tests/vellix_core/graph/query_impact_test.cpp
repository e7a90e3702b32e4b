// The impact search and the blast radius over hand-built graphs: the direction table, the walk
// order and its ties, the file form's seeds, the report builder, the text form of every mode and
// the JSON form; and, on many small random graphs, the shared path forest against a search that
// copies every hit's whole path.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "base/hash.hpp"
#include "base/json/write.hpp"
#include "base/os/work_pool.hpp"
#include "support/one_processor.hpp"
#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/graph/query.hpp"

namespace query_impact_test {

namespace g = vellix::graph;
namespace q = vellix::graph::query;
namespace json = vellix::json;
using g::EntityKind;
using g::RelationKind;
using q::ImpactCategory;
using q::ImpactStep;
using Views = std::vector<std::string_view>;
using vellix::testing::graph_entity;
using vellix::testing::make_graph;
using vellix::testing::OneProcessor;

// "from -Kind-> to" per step, provenance left out.
std::string path_text(const std::vector<ImpactStep>& steps) {
  std::string out;
  for (const ImpactStep& s : steps) {
    if (!out.empty()) out += " | ";
    out += s.from + " -" + std::string(g::model::relation_kind_name(s.relation)) + "-> " + s.to;
  }
  return out;
}

struct HitText {
  std::string id;
  uint64_t distance;
  std::string path;
  friend bool operator==(const HitText&, const HitText&) = default;
};

void PrintTo(const HitText& h, std::ostream* os) { *os << h.id << " d=" << h.distance << " [" << h.path << "]"; }

// The SHA-256 of a report's JSON, taken while the text is written: the reports of the large graphs
// below come to hundreds of megabytes, too much to hold for every walk running at once, or to
// print when two differ.
std::string json_digest(const q::BlastRadiusReport& report) {
  vellix::hash::Sha256 digest;
  std::string text;
  const auto drain = [&digest](std::string& piece) {
    digest.update(piece);
    piece.clear();
  };
  q::write_blast_radius_json(report, q::JsonText{text}, drain);
  drain(text);
  return digest.finish_hex();
}

std::vector<HitText> hits_text(const std::vector<q::ImpactHit>& hits) {
  std::vector<HitText> out;
  for (const q::ImpactHit& h : hits) out.push_back({std::string(h.entity_id), h.distance, path_text(h.steps())});
  return out;
}

std::vector<HitText> paths_text(const q::BlastRadiusReport& report) {
  std::vector<HitText> out;
  for (const q::ImpactPath& p : report.impact_paths)
    out.push_back({std::string(p.entity_id), p.distance, path_text(p.steps())});
  return out;
}

TEST(ImpactDirections, EveryKind) {
  using K = RelationKind;
  const std::unordered_set<int> outgoing_only = {int(K::FileDefines), int(K::ModuleContains), int(K::EnumContains),
                                                 int(K::DispatchesTo)};
  const std::unordered_set<int> both = {int(K::DocumentContains), int(K::DocumentsClause), int(K::HandlesClause)};
  const std::unordered_set<int> neither = {int(K::DocumentReferencesDocument), int(K::DocumentDescribesCode),
                                           int(K::DocumentDescribesFeature),   int(K::DocumentReferencesAdr),
                                           int(K::DocumentCitesContract),      int(K::DocumentContainsExample)};
  int incoming_only = 0;
  for (const RelationKind kind : g::model::all_relation_kinds()) {
    const int k = static_cast<int>(kind);
    const q::ImpactDirections d = q::kImpactDirections[static_cast<std::size_t>(k)];
    const std::string name(g::model::relation_kind_name(kind));
    if (outgoing_only.contains(k)) {
      EXPECT_TRUE(!d.incoming && d.outgoing) << name;
    } else if (both.contains(k)) {
      EXPECT_TRUE(d.incoming && d.outgoing) << name;
    } else if (neither.contains(k)) {
      EXPECT_TRUE(!d.incoming && !d.outgoing) << name;
    } else {
      EXPECT_TRUE(d.incoming && !d.outgoing) << name;
      ++incoming_only;
    }
  }
  EXPECT_EQ(incoming_only, 13);
}

TEST(ImpactCategory, ByDistance) {
  const std::vector<std::pair<uint64_t, ImpactCategory>> cases = {
      {0, ImpactCategory::Direct}, {1, ImpactCategory::Direct}, {2, ImpactCategory::Likely},
      {3, ImpactCategory::Likely}, {4, ImpactCategory::Broad},  {40, ImpactCategory::Broad}};
  for (const auto& [distance, category] : cases) EXPECT_EQ(q::impact_category(distance), category) << distance;
}

// f is called by g and by a test; g by h (so h at 2), h by i, i by j (j at 4). m contains f and k;
// f contains the section s, which u and s contain in both directions; d only references f.
g::EntityGraph search_graph() {
  return make_graph({graph_entity("c::f", EntityKind::Function), graph_entity("c::g", EntityKind::Function),
                     graph_entity("c::t", EntityKind::TestFunction), graph_entity("c::h", EntityKind::Function),
                     graph_entity("c::i", EntityKind::Function), graph_entity("c::j", EntityKind::Function),
                     graph_entity("c::m", EntityKind::Module), graph_entity("c::k", EntityKind::Function),
                     graph_entity("c::d", EntityKind::DesignDoc), graph_entity("c::s", EntityKind::DocSection),
                     graph_entity("c::u", EntityKind::Function)},
                    {{"c::g", "c::f", RelationKind::Calls},
                     {"c::t", "c::f", RelationKind::Calls},
                     {"c::h", "c::g", RelationKind::Calls},
                     {"c::i", "c::h", RelationKind::Calls},
                     {"c::j", "c::i", RelationKind::Calls},
                     {"c::m", "c::f", RelationKind::ModuleContains},
                     {"c::m", "c::k", RelationKind::ModuleContains},
                     {"c::d", "c::f", RelationKind::DocumentReferencesDocument},
                     {"c::f", "c::s", RelationKind::DocumentContains},
                     {"c::u", "c::s", RelationKind::DocumentContains},
                     {"c::s", "c::u", RelationKind::DocumentContains}});
}

TEST(ImpactSearch, Table) {
  const g::EntityGraph graph = search_graph();
  struct Case {
    std::string source;
    std::vector<HitText> expected;
  };
  const std::vector<Case> cases = {
      // Incoming newest first (t before g), then outgoing (s); the document reference is not walked.
      {"c::f",
       {{"c::t", 1, "c::t -Calls-> c::f"},
        {"c::g", 1, "c::g -Calls-> c::f"},
        {"c::s", 1, "c::f -DocumentContains-> c::s"},
        {"c::h", 2, "c::g -Calls-> c::f | c::h -Calls-> c::g"},
        // u is both an incoming and an outgoing candidate of s: the incoming relation gives the step.
        {"c::u", 2, "c::f -DocumentContains-> c::s | c::u -DocumentContains-> c::s"},
        {"c::i", 3, "c::g -Calls-> c::f | c::h -Calls-> c::g | c::i -Calls-> c::h"},
        {"c::j", 4, "c::g -Calls-> c::f | c::h -Calls-> c::g | c::i -Calls-> c::h | c::j -Calls-> c::i"}}},
      // A module's members through outgoing ModuleContains, and their dependents.
      {"c::m",
       {{"c::k", 1, "c::m -ModuleContains-> c::k"},
        {"c::f", 1, "c::m -ModuleContains-> c::f"},
        {"c::t", 2, "c::m -ModuleContains-> c::f | c::t -Calls-> c::f"},
        {"c::g", 2, "c::m -ModuleContains-> c::f | c::g -Calls-> c::f"},
        {"c::s", 2, "c::m -ModuleContains-> c::f | c::f -DocumentContains-> c::s"},
        {"c::h", 3, "c::m -ModuleContains-> c::f | c::g -Calls-> c::f | c::h -Calls-> c::g"},
        {"c::u", 3, "c::m -ModuleContains-> c::f | c::f -DocumentContains-> c::s | c::u -DocumentContains-> c::s"},
        {"c::i", 4, "c::m -ModuleContains-> c::f | c::g -Calls-> c::f | c::h -Calls-> c::g | c::i -Calls-> c::h"},
        {"c::j", 5,
         "c::m -ModuleContains-> c::f | c::g -Calls-> c::f | c::h -Calls-> c::g | c::i -Calls-> c::h | "
         "c::j -Calls-> c::i"}}},
      // Nothing depends on the test; the document's outgoing reference is not followed.
      {"c::t", {}},
      {"c::d", {}},
      {"missing", {}},
      {"f", {}},  // exact ids only
  };
  for (const Case& c : cases) EXPECT_EQ(hits_text(q::impact_search(graph, c.source)), c.expected) << c.source;
}

TEST(ImpactSearch, StepsCarryTheStoredProvenance) {
  g::EntityGraph graph = make_graph({graph_entity("a", EntityKind::Function), graph_entity("b", EntityKind::Function),
                                     graph_entity("t", EntityKind::TestFunction)},
                                    {{"a", "b", RelationKind::Calls}});
  g::model::RelationProvenance recorded{"test-analyzer", "tests/t.rs", 7, "high", false, std::string("explicit")};
  ASSERT_TRUE(graph.add_relation({"t", "b", RelationKind::Tests}, recorded).ok());
  const std::vector<q::ImpactHit> hits = q::impact_search(graph, "b");
  ASSERT_EQ(hits.size(), 2u);
  for (const q::ImpactHit& hit : hits) {
    const std::vector<ImpactStep> steps = hit.steps();
    ASSERT_EQ(steps.size(), 1u);
    const ImpactStep& step = steps[0];
    EXPECT_EQ(step.provenance, graph.relation_provenance(step.from, step.to, step.relation)) << hit.entity_id;
  }
  EXPECT_EQ(hits[0].steps()[0].provenance, recorded);
}

// A (first in node order) reaches C at distance 3 through x and y; B, in the same file, reaches C
// directly and is itself reached from A.
TEST(BlastRadiusForFile, EveryHitKeepsItsShortestDistanceFromAnySeed) {
  const g::EntityGraph graph = make_graph(
      {graph_entity("k::A", EntityKind::Function, "", "src/a.rs"), graph_entity("k::x", EntityKind::Function),
       graph_entity("k::B", EntityKind::Function, "", "src/a.rs"), graph_entity("k::y", EntityKind::Function),
       graph_entity("k::C", EntityKind::Function), graph_entity("k::D", EntityKind::Function, "", "src/A.rs")},
      {{"k::x", "k::A", RelationKind::Calls},
       {"k::y", "k::x", RelationKind::Calls},
       {"k::C", "k::y", RelationKind::Calls},
       {"k::C", "k::B", RelationKind::Calls},
       {"k::B", "k::x", RelationKind::Uses}});
  const q::BlastRadiusReport report = q::blast_radius_for_file(graph, "src/a.rs");
  EXPECT_EQ(report.source, "src/a.rs");
  EXPECT_EQ(report.total_affected, 3u);
  // A reaches C in three steps through B, but B is a seed too: C is one step from it.
  EXPECT_EQ(paths_text(report), (std::vector<HitText>{
                                    {"k::C", 1, "k::C -Calls-> k::B"},
                                    {"k::x", 1, "k::x -Calls-> k::A"},
                                    {"k::y", 2, "k::x -Calls-> k::A | k::y -Calls-> k::x"},
                                }));
  // Byte for byte: another case or a leading "./" is another file.
  for (const char* other : {"src/A.rs", "./src/a.rs", "src/none.rs"}) {
    const q::BlastRadiusReport r = q::blast_radius_for_file(graph, other);
    EXPECT_EQ(r.source, other);
    if (std::string(other) == "src/A.rs") continue;
    EXPECT_EQ(r.total_affected, 0u) << other;
    EXPECT_TRUE(r.impact_paths.empty() && r.affected_by_kind.empty() && r.affected_crates.empty()) << other;
  }
}

TEST(BuildBlastRadiusReport, SkipsUnknownHitsAndSorts) {
  // An entity's crate is the package whose manifest directory holds its file most closely; one
  // outside every package (no file) adds none.
  const g::EntityGraph graph = make_graph({graph_entity("b::t2", EntityKind::TestFunction, "", "src/b.rs"),
                                           graph_entity("a::t1", EntityKind::TestFunction, "", "crates/a/src/lib.rs"),
                                           graph_entity("noseparator", EntityKind::ApiEndpoint),
                                           graph_entity("a::far", EntityKind::Function, "", "crates/ab/x.rs"),
                                           graph_entity("crate::alpha", EntityKind::Crate, "", "crates/a/Cargo.toml"),
                                           graph_entity("crate::top", EntityKind::Crate, "", "Cargo.toml")});
  std::vector<q::ImpactHit> hits = {
      {"b::t2", {}, 2}, {"gone::x", {}, 1}, {"a::far", {}, 4}, {"a::t1", {}, 1}, {"noseparator", {}, 3}};
  const q::BlastRadiusReport report = q::build_blast_radius_report("src", hits, graph);
  EXPECT_EQ(report.total_affected, 5u);
  EXPECT_EQ(report.affected_crates, (Views{"alpha", "top"}));
  EXPECT_EQ(report.affected_tests, (Views{"a::t1", "b::t2"}));
  EXPECT_EQ(report.affected_endpoints, (Views{"noseparator"}));
  Views order;
  for (const q::ImpactPath& p : report.impact_paths) {
    order.push_back(p.entity_id);
    EXPECT_FALSE(p.cutoff_applied.has_value());
  }
  EXPECT_EQ(order, (Views{"a::t1", "b::t2", "noseparator", "a::far"}));
  EXPECT_EQ(report.impact_paths.back().category, ImpactCategory::Broad);
  EXPECT_EQ(report.affected_by_kind.at(EntityKind::TestFunction), (Views{"b::t2", "a::t1"}));
}

// core::f is called by core::g and a test; an endpoint hands off to g; a feature is implemented by
// g; a page calls the endpoint, an app uses the page.
g::EntityGraph render_graph() {
  return make_graph(
      {graph_entity("core::f", EntityKind::Function, "", "src/f.rs"),
       graph_entity("core::g", EntityKind::Function, "", "src/g.rs"),
       graph_entity("core::tests::t_f", EntityKind::TestFunction),
       graph_entity("api::get", EntityKind::ApiEndpoint, "", "api/src/get.rs"),
       graph_entity("docs::feature", EntityKind::Feature), graph_entity("ui::page", EntityKind::FrontendSurface),
       graph_entity("ui::app", EntityKind::Function), graph_entity("crate::core", EntityKind::Crate, "", "Cargo.toml"),
       graph_entity("crate::api", EntityKind::Crate, "", "api/Cargo.toml")},
      {{"core::g", "core::f", RelationKind::Calls},
       {"core::tests::t_f", "core::f", RelationKind::Calls},
       {"api::get", "core::g", RelationKind::EndpointHandler},
       {"docs::feature", "core::g", RelationKind::FeatureImplementedBy},
       {"ui::page", "api::get", RelationKind::CallsEndpoint},
       {"ui::app", "ui::page", RelationKind::Uses}});
}

const std::string kHeader =
    "Blast radius for: core::f\n"
    "Mode: {}\n"
    "Total affected entities: 6\n"
    "\n"
    "Impact ranking: 2 direct, 3 likely, 1 broad\n"
    "\n";

std::string header(std::string_view mode) {
  std::string out = kHeader;
  out.replace(out.find("{}"), 2, mode);
  return out;
}

TEST(RenderBlastRadiusText, EveryMode) {
  const g::EntityGraph graph = render_graph();
  const q::BlastRadiusReport report = q::blast_radius_for_entity(graph, "core::f");
  const std::string calls_suffix = " [call_graph:high]";
  struct Case {
    q::BlastRadiusMode mode;
    bool explain;
    std::string body;
  };
  const std::vector<Case> cases = {
      {q::BlastRadiusMode::TestSelection, false,
       "\nAffected tests:\n  - core::tests::t_f\n\nAffected endpoints:\n  - api::get\n"},
      {q::BlastRadiusMode::ReleaseNotes, false,
       "Release-note surfaces:\n  [ApiEndpoint] api::get\n  [Feature] docs::feature\n  [FrontendSurface] ui::page\n"},
      {q::BlastRadiusMode::Conservative, false,
       "Affected crates:\n  - api\n  - core\n\n"
       "[api]\n  [ApiEndpoint] api::get\n"
       "[core]\n  [Function] core::g\n  [TestFunction] core::tests::t_f\n"
       "[docs]\n  [Feature] docs::feature\n"
       "[ui]\n  [FrontendSurface] ui::page\n  [Function] ui::app\n"
       "\nAffected tests:\n  - core::tests::t_f\n\nAffected endpoints:\n  - api::get\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(q::render_blast_radius_text(report, c.mode, c.explain), header(q::display_text(c.mode)) + c.body)
        << q::display_text(c.mode);
  }
}

TEST(RenderBlastRadiusText, ExplainAdmitsByMode) {
  const g::EntityGraph graph = render_graph();
  const q::BlastRadiusReport report = q::blast_radius_for_entity(graph, "core::f");
  const std::string text = q::render_blast_radius_text(report, q::BlastRadiusMode::TestSelection, true);
  const std::vector<std::string> steps = format_impact_steps(report.impact_paths[3].steps());
  const std::string expected_tail =
      "\nShortest paths:\n"
      "  [direct d=1] [TestFunction] core::tests::t_f\n"
      "    " +
      format_impact_steps(q::impact_search(graph, "core::f")[0].steps())[0] +
      "\n"
      "  [likely d=2] [ApiEndpoint] api::get\n"
      "    " +
      [&] {
        const auto lines = format_impact_steps(report.impact_paths[2].steps());
        return lines[0] + " | " + lines[1];
      }() +
      "\n";
  ASSERT_EQ(report.impact_paths[2].entity_id, "api::get");
  EXPECT_EQ(text.substr(text.size() - expected_tail.size()), expected_tail);

  // No surface reached: the release-notes line, and no heading for an empty explanation.
  const q::BlastRadiusReport leaf = q::blast_radius_for_entity(graph, "ui::page");
  EXPECT_EQ(q::render_blast_radius_text(leaf, q::BlastRadiusMode::ReleaseNotes, true),
            "Blast radius for: ui::page\nMode: release-notes\nTotal affected entities: 1\n\n"
            "Impact ranking: 1 direct, 0 likely, 0 broad\n\nNo release-note surfaces reached.\n");
  const q::BlastRadiusReport none = q::blast_radius_for_file(graph, "nowhere.rs");
  EXPECT_EQ(q::render_blast_radius_text(none, q::BlastRadiusMode::TestSelection, true),
            "Blast radius for: nowhere.rs\nMode: test-selection\nTotal affected entities: 0\n\n"
            "Impact ranking: 0 direct, 0 likely, 0 broad\n\n");
}

TEST(RenderBlastRadiusText, ExplainShowsAtMostTwentyFive) {
  std::vector<g::model::Entity> entities{graph_entity("hub", EntityKind::Function)};
  std::vector<g::model::Relation> relations;
  for (int i = 0; i < 30; ++i) {
    const std::string id = "t::test" + std::to_string(100 + i);
    entities.push_back(graph_entity(id, EntityKind::TestFunction));
    relations.push_back({id, "hub", RelationKind::Tests});
  }
  const g::EntityGraph graph = make_graph(std::move(entities), relations);
  const q::BlastRadiusReport report = q::blast_radius_for_entity(graph, "hub");
  const std::string text = q::render_blast_radius_text(report, q::BlastRadiusMode::TestSelection, true);
  const std::string tail = text.substr(text.find("\nShortest paths:\n") + 17);
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 50);
  EXPECT_NE(tail.find("t::test124 --Tests"), std::string::npos);
  EXPECT_EQ(tail.find("t::test125"), std::string::npos);
}

TEST(FormatImpactSteps, SuffixOnlyWithProvenance) {
  const std::vector<ImpactStep> steps = {
      {"a", RelationKind::Calls, "b", std::nullopt},
      {"c", RelationKind::Tests, "d", g::model::RelationProvenance{"an", "f.rs", 1, "low", false, std::nullopt}}};
  EXPECT_EQ(q::format_impact_steps(steps), (std::vector<std::string>{"a --Calls--> b", "c --Tests [an:low]--> d"}));
}

// ---- JSON ----

json::Value step_value(const ImpactStep& step) {
  json::Object o;
  o.set("from", step.from);
  o.set("relation", std::string(g::model::relation_kind_name(step.relation)));
  o.set("to", step.to);
  if (step.provenance) o.set("provenance", g::model::to_json_value(*step.provenance));
  return json::Value(std::move(o));
}

json::Value strings_value(const std::vector<std::string_view>& items) {
  json::Array a;
  for (const std::string_view s : items) a.push_back(std::string(s));
  return json::Value(std::move(a));
}

json::Value report_value(const q::BlastRadiusReport& report) {
  json::Object o;
  o.set("source", report.source);
  o.set("affected_crates", strings_value(report.affected_crates));
  json::Object by_kind;
  for (const auto& [kind, ids] : report.affected_by_kind)
    by_kind.set(std::string(g::model::entity_kind_name(kind)), strings_value(ids));
  o.set("affected_by_kind", json::Value(std::move(by_kind)));
  o.set("affected_tests", strings_value(report.affected_tests));
  o.set("affected_endpoints", strings_value(report.affected_endpoints));
  json::Array paths;
  for (const q::ImpactPath& p : report.impact_paths) {
    json::Object po;
    po.set("entity_id", std::string(p.entity_id));
    po.set("entity_kind", std::string(g::model::entity_kind_name(p.entity_kind)));
    po.set("distance", p.distance);
    po.set("category", std::string(vellix::record_enums::to_text(p.category)));
    json::Array steps;
    for (const ImpactStep& s : p.steps()) steps.push_back(step_value(s));
    po.set("steps", json::Value(std::move(steps)));
    if (p.cutoff_applied) po.set("cutoff_applied", *p.cutoff_applied);
    paths.push_back(json::Value(std::move(po)));
  }
  o.set("impact_paths", json::Value(std::move(paths)));
  o.set("total_affected", report.total_affected);
  return json::Value(std::move(o));
}

TEST(WriteBlastRadiusJson, SameBytesAsTheValueForm) {
  // Hostile ids: a quote, a backslash, a control byte and invalid UTF-8 go through the string writer.
  const g::EntityGraph hostile =
      make_graph({graph_entity("x::\"q\"", EntityKind::Function), graph_entity("x::back\\slash", EntityKind::Function),
                  graph_entity(std::string("x::ctl\x01\xff"), EntityKind::TestFunction)},
                 {{"x::back\\slash", "x::\"q\"", RelationKind::Calls},
                  {std::string("x::ctl\x01\xff"), "x::back\\slash", RelationKind::Tests}});
  // Long ids with a byte to escape (or a byte that needs none) at the start of an eight-byte word,
  // inside one and at its end.
  std::vector<g::model::Entity> long_entities = {graph_entity("long::hub", EntityKind::Function)};
  std::vector<g::model::Relation> long_relations;
  for (const char special : {'"', '\\', '\x01', '\x1f', ' ', '\x7f', '\xff'}) {
    for (const std::size_t at : {0u, 1u, 7u, 8u, 15u, 16u, 23u}) {
      const std::string id = "long::" + std::string(at, 'a') + special + "tail_of_the_name";
      long_entities.push_back(graph_entity(id, EntityKind::Function, "", "src/" + id + ".rs"));
      long_relations.push_back({id, "long::hub", RelationKind::Calls});
    }
  }
  g::EntityGraph long_ids = make_graph(std::move(long_entities), long_relations);
  long_ids.pack_adjacency();
  const g::EntityGraph graph = render_graph();
  const std::vector<q::BlastRadiusReport> reports = {
      q::blast_radius_for_entity(graph, "core::f"), q::blast_radius_for_file(graph, "none"),
      q::blast_radius_for_entity(hostile, "x::\"q\""), q::blast_radius_for_entity(long_ids, "long::hub")};
  for (const q::BlastRadiusReport& report : reports) {
    std::string text;
    q::write_blast_radius_json(report, q::JsonText{text});
    EXPECT_EQ(text, json::to_pretty(report_value(report))) << report.source;
    EXPECT_EQ(json::to_compact(q::blast_radius_report_to_json_value(report)), json::to_compact(report_value(report)))
        << report.source;
    EXPECT_EQ(text.find("cutoff_applied"), std::string::npos);
  }
}

// A caller may mark a path as cut off: the mark survives copies of the report (each its own text,
// so dropping or changing the original changes no copy) and is written last in either JSON form.
TEST(WriteBlastRadiusJson, ACutOffMarkIsCopiedAndWritten) {
  const g::EntityGraph graph = render_graph();
  std::optional<q::BlastRadiusReport> original = q::blast_radius_for_entity(graph, "core::f");
  ASSERT_GE(original->impact_paths.size(), 2u);
  original->impact_paths[1].cutoff_applied = std::string("depth limit \"3\"");
  q::BlastRadiusReport copied = *original;
  q::BlastRadiusReport assigned;
  assigned = copied;
  original->impact_paths[1].cutoff_applied = std::string("changed");
  original.reset();
  for (const q::BlastRadiusReport* report : {&copied, &assigned}) {
    EXPECT_FALSE(report->impact_paths[0].cutoff_applied);
    ASSERT_TRUE(report->impact_paths[1].cutoff_applied);
    EXPECT_EQ(*report->impact_paths[1].cutoff_applied, "depth limit \"3\"");
    std::string text;
    q::write_blast_radius_json(*report, q::JsonText{text});
    EXPECT_EQ(text, json::to_pretty(report_value(*report)));
    EXPECT_EQ(json::to_compact(q::blast_radius_report_to_json_value(*report)), json::to_compact(report_value(*report)));
    EXPECT_NE(text.find("\"cutoff_applied\": \"depth limit \\\"3\\\"\"\n"), std::string::npos) << text;
  }
  // Assigning a report to itself keeps the mark.
  q::BlastRadiusReport& same = copied;
  copied = same;
  EXPECT_EQ(*copied.impact_paths[1].cutoff_applied, "depth limit \"3\"");
}

// Where two texts first differ (npos when they are equal): long texts compared whole would make
// a failure print a diff of megabytes.
std::size_t first_difference(std::string_view a, std::string_view b) {
  const auto [at_a, at_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return at_a == a.end() && at_b == b.end() ? std::string_view::npos : static_cast<std::size_t>(at_a - a.begin());
}

// A report written in pieces is the report written whole, and the value form's text; no piece
// much passes a megabyte. Reports of this many paths are written on several threads, a block of
// paths at a time, so the cases cross block edges with paths of every length, texts to escape and
// provenances of every kind.
TEST(WriteBlastRadiusJson, PiecesEndToEndAreTheWholeText) {
  struct Case {
    std::string name;
    g::EntityGraph graph;
    std::string source;
  };
  std::vector<Case> cases;
  {
    // One hub with thousands of direct callers: paths of one step.
    std::vector<g::model::Entity> entities = {graph_entity("wide::hub", EntityKind::Function)};
    std::vector<g::model::Relation> relations;
    for (int i = 0; i < 4000; ++i) {
      const std::string id = "wide::callers::a_caller_with_a_long_name_" + std::to_string(i);
      entities.push_back(graph_entity(id, EntityKind::Function, "", "src/callers.rs"));
      relations.push_back({id, "wide::hub", RelationKind::Calls});
    }
    cases.push_back({"wide", make_graph(std::move(entities), relations), "wide::hub"});
  }
  {
    // Chains of callers of one to five steps; some ids and files need escapes, some relations
    // carry a provenance of their own (with and without a detail, a fallback, a line of 0 and
    // one of the largest), and some none at all.
    std::vector<g::model::Entity> entities = {graph_entity("deep::hub", EntityKind::Function)};
    g::EntityGraph graph;
    for (g::model::Entity& e : entities) ASSERT_TRUE(graph.add_node(std::move(e)).ok());
    const std::vector<std::string> oddities = {
        "", "\"q\"", "back\\slash", std::string("ctl\x01\x1f"), std::string("utf8_\xc3\xa9"), std::string("bad_\xff")};
    for (int i = 0; i < 1500; ++i) {
      std::string below = "deep::hub";
      for (int step = 0; step <= i % 5; ++step) {
        const std::string id = "deep::c" + std::to_string(i) + "_" + std::to_string(step) + oddities[(i + step) % 6];
        const std::string file = step % 2 == 0 ? "src/" + oddities[i % 6] + ".rs" : "";
        ASSERT_TRUE(graph.add_node(graph_entity(id, EntityKind::Function, "", file)).ok());
        std::optional<g::model::RelationProvenance> provenance;
        switch ((i + step) % 7) {
          case 1:
            provenance = g::model::RelationProvenance{"manual" + oddities[i % 6],
                                                      "docs/" + oddities[step % 6],
                                                      static_cast<uint64_t>(i),
                                                      "high",
                                                      true,
                                                      std::nullopt};
            break;
          case 2:
            provenance =
                g::model::RelationProvenance{"syntax", file, 0, "low", false, "a detail " + oddities[(i + 1) % 6]};
            break;
          case 3:
            provenance = g::model::RelationProvenance{"x", "f.rs", std::numeric_limits<uint64_t>::max(),
                                                      "",  false,  std::string()};
            break;
          case 4: provenance = g::model::legacy_provenance(); break;
          default: break;
        }
        const RelationKind kind = step % 3 == 0   ? RelationKind::Calls
                                  : step % 3 == 1 ? RelationKind::Uses
                                                  : RelationKind::Tests;
        auto added = graph.add_relation({id, below, kind}, provenance);
        ASSERT_TRUE(added.ok() && added->added()) << id;
        below = id;
      }
    }
    graph.pack_adjacency();
    cases.push_back({"deep", std::move(graph), "deep::hub"});
  }
  for (const Case& c : cases) {
    const q::BlastRadiusReport report = q::blast_radius_for_entity(c.graph, c.source);
    ASSERT_GT(report.impact_paths.size(), std::size_t{3000}) << c.name;
    std::string whole;
    q::write_blast_radius_json(report, q::JsonText{whole});
    ASSERT_GT(whole.size(), std::size_t{2} << 20) << c.name;
    EXPECT_EQ(first_difference(whole, json::to_pretty(report_value(report))), std::string_view::npos) << c.name;
    std::string joined;
    std::string rest;
    std::size_t pieces = 0;
    q::write_blast_radius_json(report, q::JsonText{rest}, [&](std::string& piece) {
      EXPECT_LT(piece.size(), std::size_t{1} << 21) << c.name;
      joined += piece;
      piece.clear();
      ++pieces;
    });
    joined += rest;
    EXPECT_GE(pieces, 2u) << c.name;
    EXPECT_EQ(first_difference(joined, whole), std::string_view::npos) << c.name;
  }
}

// ---- Against a search that copies every path ----

struct NaiveHit {
  std::string id;
  std::vector<ImpactStep> steps;
};

// The impact search as plainly as it can be written: every queue entry and hit owns its path,
// provenance looked up per step by its triple; all sources start the one queue at distance 0.
std::vector<NaiveHit> naive_search(const g::EntityGraph& graph, const std::vector<std::string>& sources) {
  std::vector<NaiveHit> hits;
  std::unordered_set<std::string> visited;
  std::vector<NaiveHit> queue;
  for (const std::string& id : sources)
    if (graph.node_index(id) && visited.insert(id).second) queue.push_back({id, {}});
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const NaiveHit front = queue[head];
    const g::NodeIndex node = *graph.node_index(front.id);
    std::vector<NaiveHit> candidates;
    for (const g::EdgeIndex e : graph.incoming(node)) {
      const auto edge = graph.edge(e);
      if (!q::kImpactDirections[static_cast<std::size_t>(edge.kind)].incoming) continue;
      const std::string& from = graph.entity(edge.source).id;
      candidates.push_back({from, {{from, edge.kind, front.id, graph.relation_provenance(from, front.id, edge.kind)}}});
    }
    for (const g::EdgeIndex e : graph.outgoing(node)) {
      const auto edge = graph.edge(e);
      if (!q::kImpactDirections[static_cast<std::size_t>(edge.kind)].outgoing) continue;
      const std::string& to = graph.entity(edge.target).id;
      candidates.push_back({to, {{front.id, edge.kind, to, graph.relation_provenance(front.id, to, edge.kind)}}});
    }
    for (NaiveHit& c : candidates) {
      if (!visited.insert(c.id).second) continue;
      std::vector<ImpactStep> path = front.steps;
      path.push_back(c.steps[0]);
      queue.push_back({c.id, path});
      hits.push_back({c.id, path});
    }
  }
  return hits;
}

std::vector<NaiveHit> naive_file(const g::EntityGraph& graph, const std::string& file) {
  std::vector<std::string> seeds;
  for (const g::Entity& e : graph.entities())
    if (e.file_path == file) seeds.push_back(e.id);
  return naive_search(graph, seeds);
}

void expect_same(const std::vector<q::ImpactHit>& hits, const std::vector<NaiveHit>& naive, const std::string& what) {
  ASSERT_EQ(hits.size(), naive.size()) << what;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].entity_id, naive[i].id) << what << " #" << i;
    EXPECT_EQ(hits[i].distance, naive[i].steps.size()) << what << " #" << i;
    EXPECT_EQ(hits[i].steps(), naive[i].steps) << what << " #" << i;
  }
}

TEST(ImpactSearch, SameAsPathCopyingSearchOnRandomGraphs) {
  std::mt19937 rng(7);
  const std::vector<RelationKind> kinds(g::model::all_relation_kinds().begin(), g::model::all_relation_kinds().end());
  for (int round = 0; round < 300; ++round) {
    const int n = 2 + static_cast<int>(rng() % 12);
    std::vector<g::model::Entity> entities;
    for (int i = 0; i < n; ++i) {
      entities.push_back(
          graph_entity("e" + std::to_string(i), EntityKind::Function, "", "f" + std::to_string(rng() % 3) + ".rs"));
    }
    std::vector<g::model::Relation> relations;
    const int m = static_cast<int>(rng() % (3 * n));
    for (int r = 0; r < m; ++r) {
      const int a = static_cast<int>(rng() % n);
      int b = static_cast<int>(rng() % n);
      if (a == b) b = (b + 1) % n;
      relations.push_back({"e" + std::to_string(a), "e" + std::to_string(b), kinds[rng() % kinds.size()]});
    }
    g::EntityGraph graph = make_graph(std::move(entities), relations);
    // The walk over the edge lists, then over packed layouts of the same graph.
    for (const vellix::testing::GraphLayout layout : vellix::testing::kGraphLayouts) {
      vellix::testing::lay_out(graph, layout);
      const std::string how = " " + std::string(vellix::testing::layout_name(layout));
      for (int i = 0; i < n; ++i) {
        const std::string id = "e" + std::to_string(i);
        expect_same(q::impact_search(graph, id), naive_search(graph, {id}),
                    "round " + std::to_string(round) + " " + id + how);
      }
      for (int f = 0; f < 3; ++f) {
        const std::string file = "f" + std::to_string(f) + ".rs";
        const q::BlastRadiusReport report = q::blast_radius_for_file(graph, file);
        const std::vector<NaiveHit> naive = naive_file(graph, file);
        ASSERT_EQ(report.total_affected, naive.size()) << round << " " << file << how;
        std::vector<q::ImpactHit> as_hits;
        for (const NaiveHit& h : naive) as_hits.push_back({h.id, {}, h.steps.size()});
        const q::BlastRadiusReport expected = q::build_blast_radius_report(file, as_hits, graph);
        ASSERT_EQ(report.impact_paths.size(), expected.impact_paths.size());
        for (std::size_t i = 0; i < report.impact_paths.size(); ++i) {
          const std::string_view id = report.impact_paths[i].entity_id;
          EXPECT_EQ(id, expected.impact_paths[i].entity_id) << round << " " << file << how;
          const auto found = std::find_if(naive.begin(), naive.end(), [&](const NaiveHit& h) { return h.id == id; });
          ASSERT_NE(found, naive.end());
          EXPECT_EQ(report.impact_paths[i].steps(), found->steps) << round << " " << file << " " << id << how;
        }
      }
    }
  }
}

TEST(ImpactSearch, LongChainWithoutRecursion) {
  constexpr int kLength = 200000;
  g::EntityGraph graph;
  for (int i = 0; i < kLength; ++i)
    ASSERT_TRUE(graph.add_node(graph_entity("n" + std::to_string(i), EntityKind::Function)).ok());
  for (int i = 1; i < kLength; ++i)
    ASSERT_TRUE(graph.add_relation({"n" + std::to_string(i), "n" + std::to_string(i - 1), RelationKind::Calls}).ok());
  const q::BlastRadiusReport report = q::blast_radius_for_entity(graph, "n0");
  ASSERT_EQ(report.total_affected, static_cast<uint64_t>(kLength - 1));
  EXPECT_EQ(report.impact_paths.back().distance, static_cast<uint64_t>(kLength - 1));
  EXPECT_EQ(report.impact_paths.back().steps().size(), static_cast<std::size_t>(kLength - 1));
}

// Paths of one distance are in byte order of their ids, whether the ids part within their first
// sixteen bytes, after them, by length alone (also at a multiple of eight bytes, and where the
// longer one goes on with zero bytes) or at a byte above 0x7F; a nearer path comes first.
// The order is the same whether the report ranks the ids itself (edge lists) or takes the
// graph's ranks (packed, in any layout), and whether or not the nodes were added in id order.
TEST(ImpactSearch, ReportOrdersIdsByTheirWholeBytes) {
  const std::vector<std::string> callers = {"crate::module::longer_name_b",
                                            "crate::module::longer_name_a",
                                            "crate::module::longer_name",
                                            "crate::module::l",
                                            "crate::module::",
                                            "crate::modulf",
                                            "crate::module::\xc3\xa9t\xc3\xa9",
                                            "crate::m",
                                            std::string("crate::m\0", 9),
                                            std::string("crate::m\0\0", 10),
                                            std::string("crate::m\0x", 10),
                                            "crate::module::longer_name_and_a_longer_tail_b",
                                            "crate::module::longer_name_and_a_longer_tail_a",
                                            "crate::module::longer_name_and_a_longer_tail",
                                            "crate::module::longer_n",
                                            "crate::module::longer_nam",
                                            "b",
                                            "a"};
  std::vector<g::model::Entity> entities = {graph_entity("hub", EntityKind::Function)};
  std::vector<g::model::Relation> relations;
  for (const std::string& id : callers) {
    entities.push_back(graph_entity(id, EntityKind::TestFunction));
    relations.push_back({id, "hub", RelationKind::Calls});
  }
  entities.push_back(graph_entity("0far", EntityKind::Function));
  relations.push_back({"0far", callers.front(), RelationKind::Calls});
  std::vector<std::string> sorted_callers = callers;
  std::sort(sorted_callers.begin(), sorted_callers.end());
  Views expected(sorted_callers.begin(), sorted_callers.end());
  expected.push_back("0far");
  std::vector<g::model::Entity> in_id_order = entities;
  std::sort(in_id_order.begin(), in_id_order.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  for (const bool id_order : {false, true}) {
    g::EntityGraph graph = make_graph(id_order ? in_id_order : entities, relations);
    for (const vellix::testing::GraphLayout layout : vellix::testing::kGraphLayouts) {
      vellix::testing::lay_out(graph, layout);
      const q::BlastRadiusReport report = q::blast_radius_for_entity(graph, "hub");
      Views got;
      for (const q::ImpactPath& path : report.impact_paths) got.push_back(path.entity_id);
      EXPECT_EQ(got, expected) << "id order " << id_order << " " << vellix::testing::layout_name(layout);
      EXPECT_EQ(report.affected_tests, Views(sorted_callers.begin(), sorted_callers.end()))
          << "id order " << id_order << " " << vellix::testing::layout_name(layout);
    }
  }
}

// Every answer of the walks over a packed graph, in any layout, is the answer over its edge
// lists, byte for byte: the blast radius of each entity and each file (text in every mode with
// paths explained, and JSON), the impact search, both closures and reachability.
TEST(PackedLayout, AnswersAsTheEdgeListsDoOnRandomGraphs) {
  std::mt19937 rng(11);
  const std::vector<RelationKind> kinds(g::model::all_relation_kinds().begin(), g::model::all_relation_kinds().end());
  const EntityKind entity_kinds[] = {EntityKind::Function, EntityKind::TestFunction, EntityKind::ApiEndpoint,
                                     EntityKind::Struct,   EntityKind::Feature,      EntityKind::Crate};
  const auto answers = [](const g::EntityGraph& graph, const std::vector<std::string>& files) {
    std::string out;
    const auto blast = [&](const q::BlastRadiusReport& report) {
      for (const q::BlastRadiusMode mode :
           {q::BlastRadiusMode::Conservative, q::BlastRadiusMode::TestSelection, q::BlastRadiusMode::ReleaseNotes})
        out += q::render_blast_radius_text(report, mode, true);
      q::write_blast_radius_json(report, q::JsonText{out});
    };
    for (const g::model::Entity& e : graph.entities()) {
      blast(q::blast_radius_for_entity(graph, e.id));
      for (const HitText& hit : hits_text(q::impact_search(graph, e.id)))
        out += hit.id + " " + std::to_string(hit.distance) + " " + hit.path + "\n";
      for (const q::EdgeDirection direction : {q::EdgeDirection::Outgoing, q::EdgeDirection::Incoming}) {
        for (const g::model::Entity* found : q::transitive_dependencies(graph, e.id, direction)) out += found->id + ",";
        out += "\n";
      }
      q::write_reachability_json(q::reachability(graph, e.id), q::JsonText{out});
    }
    for (const std::string& file : files) blast(q::blast_radius_for_file(graph, file));
    return out;
  };
  for (int round = 0; round < 60; ++round) {
    const int n = 2 + static_cast<int>(rng() % 40);
    std::vector<g::model::Entity> entities;
    std::vector<std::string> ids;
    std::vector<std::string> files = {"c0/src/f0.rs", "c1/src/f1.rs", "c2/src/f2.rs", "loose.rs"};
    for (int i = 0; i < n; ++i) {
      const EntityKind kind = entity_kinds[rng() % std::size(entity_kinds)];
      const std::string c = std::to_string(rng() % 3);
      if (kind == EntityKind::Crate) {
        entities.push_back(graph_entity("crate::c" + c + "_" + std::to_string(i), kind, "", "c" + c + "/Cargo.toml"));
      } else {
        const std::string file = rng() % 5 == 0 ? "loose.rs" : "c" + c + "/src/f" + std::to_string(rng() % 3) + ".rs";
        entities.push_back(
            graph_entity("c" + c + "::m" + std::to_string(rng() % 2) + "::e" + std::to_string(i), kind, "", file));
      }
      ids.push_back(entities.back().id);
    }
    std::vector<g::model::Relation> relations;
    const int m = static_cast<int>(rng() % (4 * n));
    for (int r = 0; r < m; ++r) {
      const int a = static_cast<int>(rng() % n);
      int b = static_cast<int>(rng() % n);
      if (a == b) b = (b + 1) % n;
      relations.push_back({ids[a], ids[b], kinds[rng() % kinds.size()]});
    }
    g::EntityGraph graph = make_graph(std::move(entities), relations);
    std::string expected;
    for (const vellix::testing::GraphLayout layout : vellix::testing::kGraphLayouts) {
      vellix::testing::lay_out(graph, layout);
      const std::string got = answers(graph, files);
      if (layout == vellix::testing::GraphLayout::Lists) {
        expected = got;
      } else {
        EXPECT_EQ(got, expected) << "round " << round << " " << vellix::testing::layout_name(layout);
      }
    }
  }
}

// A graph too large to be laid out at load: a walk that stays small keeps to the edge lists, and
// so does the first impact walk that reaches more than the share; a later one lays the graph out
// and goes on over places. Either way the answers are those of the lists, also while several
// threads walk the graph at once.
TEST(DeferredWalkLayout, SmallWalksKeepTheListsAndLargeOnesLayTheGraphOut) {
  constexpr int kNodes = 70'000;
  const auto build = [] {
    std::vector<g::model::Entity> entities;
    std::vector<g::model::Relation> relations;
    for (int i = 0; i < kNodes; ++i) entities.push_back(graph_entity("t::" + std::to_string(i), EntityKind::Function));
    // A binary tree of calls: every node calls its parent, so a change at the root reaches all.
    for (int i = 1; i < kNodes; ++i)
      relations.push_back({"t::" + std::to_string(i), "t::" + std::to_string((i - 1) / 2), RelationKind::Calls});
    return make_graph(std::move(entities), relations);
  };
  const g::EntityGraph lists = build();
  g::EntityGraph deferred = build();
  deferred.pack_adjacency();
  ASSERT_FALSE(deferred.adjacency_packed());
  ASSERT_TRUE(deferred.walk_layout_deferred());
  const auto json_of = [](const q::BlastRadiusReport& report) { return json_digest(report); };
  const auto ids_of = [](const std::vector<const g::model::Entity*>& found) {
    std::vector<std::string> ids;
    for (const g::model::Entity* e : found) ids.push_back(e->id);
    return ids;
  };

  // t::1000 sits ten levels down: its callers are a few dozen nodes.
  const q::BlastRadiusReport small = q::blast_radius_for_entity(deferred, "t::1000");
  ASSERT_GT(small.total_affected, 0u);
  ASSERT_LT(small.total_affected, kNodes / g::EntityGraph::kWalkLayoutShare);
  EXPECT_EQ(json_of(small), json_of(q::blast_radius_for_entity(lists, "t::1000")));
  EXPECT_EQ(ids_of(q::transitive_dependencies(deferred, "t::1000", q::EdgeDirection::Incoming)),
            ids_of(q::transitive_dependencies(lists, "t::1000", q::EdgeDirection::Incoming)));
  EXPECT_FALSE(deferred.adjacency_packed());

  // The first walk past the share keeps to the lists all the way, and ranks the ids for its report.
  const std::string root = json_of(q::blast_radius_for_entity(deferred, "t::0"));
  EXPECT_FALSE(deferred.adjacency_packed());
  EXPECT_TRUE(deferred.walk_layout_deferred());
  EXPECT_TRUE(deferred.ids_ranked());
  EXPECT_EQ(root, json_of(q::blast_radius_for_entity(lists, "t::0")));

  // From the root, on several threads at once: the next walk past the share lays the graph out.
  const std::vector<std::string> sources = {"t::0", "t::1", "t::2", "t::1000", "t::0"};
  std::vector<std::string> answers(sources.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sources.size(); ++i)
    threads.emplace_back([&, i] { answers[i] = json_of(q::blast_radius_for_entity(deferred, sources[i])); });
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(deferred.adjacency_packed());
  EXPECT_FALSE(deferred.walk_layout_deferred());
  for (std::size_t i = 0; i < sources.size(); ++i)
    EXPECT_EQ(answers[i], json_of(q::blast_radius_for_entity(lists, sources[i]))) << sources[i];

  // A transitive walk makes the layout too, and gives the lists' answer.
  g::EntityGraph other = build();
  other.pack_adjacency();
  EXPECT_EQ(ids_of(q::transitive_dependencies(other, "t::0", q::EdgeDirection::Incoming)),
            ids_of(q::transitive_dependencies(lists, "t::0", q::EdgeDirection::Incoming)));
  EXPECT_TRUE(other.adjacency_packed());
}

// A walk that grows past the share on a deferred graph after an earlier one did (an impact walk;
// the plain closure lays it out the first time) lays it out and goes on over places from the
// front where it stopped. The entities are added shuffled, so that a node's place is not its
// index, and containment runs across the tree of calls, so that a walk follows relations both
// ways: what the walk found along the lists, and everything after, must be what the lists give,
// in the same order with the same paths, for one source, for many, and for the plain closure.
TEST(DeferredWalkLayout, AWalkThatLaysTheGraphOutGoesOnFromWhereItStopped) {
  constexpr int kNodes = 70'000;
  std::vector<int> order(kNodes);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  const auto id = [](int i) { return "t::" + std::to_string(i); };
  const auto build = [&] {
    std::vector<g::model::Entity> entities;
    for (const int i : order)
      entities.push_back(graph_entity(id(i), i % 3 == 0 ? EntityKind::Module : EntityKind::Function, "",
                                      i % 1000 == 7 ? "seeds.rs" : "other.rs"));
    std::vector<g::model::Relation> relations;
    for (int i = 1; i < kNodes; ++i) relations.push_back({id(i), id((i - 1) / 2), RelationKind::Calls});
    for (int i = 0; i < kNodes; i += 3)
      relations.push_back({id(i), id((i * 7 + 5) % kNodes), RelationKind::ModuleContains});
    return make_graph(std::move(entities), relations);
  };
  const auto json_of = [](const q::BlastRadiusReport& report) {
    std::string text;
    q::write_blast_radius_json(report, q::JsonText{text});
    return text;
  };
  const auto ids_of = [](const std::vector<const g::model::Entity*>& found) {
    std::string text;
    for (const g::model::Entity* e : found) text += e->id + "\n";
    return text;
  };
  // Every hit's id and distance, and the whole path of every 97th.
  const auto search_of = [](const std::vector<q::ImpactHit>& hits) {
    std::string text;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      text += std::string(hits[i].entity_id) + " " + std::to_string(hits[i].distance) + "\n";
      if (i % 97 == 0) text += path_text(hits[i].steps()) + "\n";
    }
    return text;
  };
  struct Case {
    const char* name;
    std::function<std::string(const g::EntityGraph&)> answer;
  };
  const Case cases[] = {
      {"blast radius of the root",
       [&](const g::EntityGraph& gr) { return json_of(q::blast_radius_for_entity(gr, "t::0")); }},
      {"impact search of the root", [&](const g::EntityGraph& gr) { return search_of(q::impact_search(gr, "t::0")); }},
      {"blast radius of a file of many seeds",
       [&](const g::EntityGraph& gr) { return json_of(q::blast_radius_for_file(gr, "seeds.rs")); }},
      {"callers of the root",
       [&](const g::EntityGraph& gr) {
         return ids_of(q::transitive_dependencies(gr, "t::0", q::EdgeDirection::Incoming));
       }},
      {"what a leaf reaches",
       [&](const g::EntityGraph& gr) {
         return ids_of(q::transitive_dependencies(gr, id(kNodes - 1), q::EdgeDirection::Outgoing));
       }},
  };
  const g::EntityGraph lists = build();
  for (const Case& c : cases) {
    g::EntityGraph deferred = build();
    deferred.pack_adjacency();
    ASSERT_TRUE(deferred.walk_layout_deferred()) << c.name;
    const std::string expected = c.answer(lists);
    EXPECT_GT(std::count(expected.begin(), expected.end(), '\n'), kNodes / g::EntityGraph::kWalkLayoutShare) << c.name;
    EXPECT_EQ(c.answer(deferred), expected) << c.name << " (first)";
    EXPECT_EQ(c.answer(deferred), expected) << c.name << " (second)";
    EXPECT_TRUE(deferred.adjacency_packed()) << c.name;
  }
}

// The first impact walk past the share leaves a deferred graph as it is; the second lays it out in
// its own order: the nodes it reached take the first places as it reached them (its sources
// first), the rest follow. Whichever walk made the layout, every later answer is the lists'
// answer. The walks differ in where they start (the root, a node whose callers are a subtree, a
// file of many seeds), so that the places the rest take differ too.
TEST(DeferredWalkLayout, TheSecondLargeWalkOrdersThePlacesAndLaterAnswersStayTheLists) {
  constexpr int kNodes = 70'000;
  std::vector<int> order(kNodes);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(23));
  const auto id = [](int i) { return "t::" + std::to_string(i); };
  const auto build = [&] {
    std::vector<g::model::Entity> entities;
    for (const int i : order)
      entities.push_back(graph_entity(id(i), i % 5 == 0 ? EntityKind::Module : EntityKind::Function, "",
                                      i % 997 == 3 ? "seeds.rs" : "other.rs"));
    std::vector<g::model::Relation> relations;
    for (int i = 1; i < kNodes; ++i) relations.push_back({id(i), id((i - 1) / 2), RelationKind::Calls});
    for (int i = 0; i < kNodes; i += 5)
      relations.push_back({id(i), id((i * 13 + 1) % kNodes), RelationKind::ModuleContains});
    // Kinds the impact walk does not follow, which the layout must not follow either.
    for (int i = 2; i < kNodes; i += 7)
      relations.push_back({id(i), id((i * 3) % kNodes), RelationKind::DocumentReferencesDocument});
    return make_graph(std::move(entities), relations);
  };
  // A report's order and contents: every path's id, kind and distance, the whole path of every
  // 97th (writing all of them would cost most of the test's time), and the sorted lists.
  const auto report_text = [](const q::BlastRadiusReport& report) {
    std::string text = report.source + " " + std::to_string(report.total_affected) + "\n";
    for (std::size_t i = 0; i < report.impact_paths.size(); ++i) {
      const q::ImpactPath& path = report.impact_paths[i];
      text += std::string(path.entity_id) + " " + std::string(g::model::entity_kind_name(path.entity_kind)) + " " +
              std::to_string(path.distance) + "\n";
      if (i % 97 == 0) text += path_text(path.steps()) + "\n";
    }
    for (const auto* list : {&report.affected_crates, &report.affected_tests, &report.affected_endpoints})
      for (const std::string_view id : *list) text += std::string(id) + "\n";
    for (const auto& [kind, ids] : report.affected_by_kind) text += std::to_string(ids.size()) + "\n";
    return text;
  };
  const auto later_answers = [&](const g::EntityGraph& gr) {
    std::string text = report_text(q::blast_radius_for_entity(gr, "t::0"));
    text += report_text(q::blast_radius_for_entity(gr, "t::1"));
    text += report_text(q::blast_radius_for_entity(gr, id(kNodes - 2)));
    text += report_text(q::blast_radius_for_file(gr, "seeds.rs"));
    const std::vector<q::ImpactHit> hits = q::impact_search(gr, "t::2");
    for (std::size_t i = 0; i < hits.size(); ++i) {
      text += std::string(hits[i].entity_id) + " " + std::to_string(hits[i].distance) + "\n";
      if (i % 97 == 0) text += path_text(hits[i].steps()) + "\n";
    }
    for (const g::model::Entity* e : q::transitive_dependencies(gr, "t::0", q::EdgeDirection::Incoming))
      text += e->id + "\n";
    return text;
  };
  // What the first walk reached: the ids that must hold the first places in this order, then
  // those that must hold the next ones in any order.
  struct FirstWalk {
    std::vector<std::string> in_order;
    std::vector<std::string> then;
  };
  const auto searched = [](const g::EntityGraph& gr, const std::string& source) {
    FirstWalk walk{{source}, {}};
    for (const q::ImpactHit& hit : q::impact_search(gr, source)) walk.in_order.emplace_back(hit.entity_id);
    return walk;
  };
  struct Case {
    const char* name;
    std::function<FirstWalk(const g::EntityGraph&)> first_walk;
  };
  const Case cases[] = {
      {"from the root", [&](const g::EntityGraph& gr) { return searched(gr, "t::0"); }},
      {"from the root's first caller", [&](const g::EntityGraph& gr) { return searched(gr, "t::1"); }},
      {"from a file of many seeds",
       [&](const g::EntityGraph& gr) {
         // The seeds in node order; what they reach comes after them, in an order the sorted
         // report does not tell.
         FirstWalk walk;
         for (const g::model::Entity& e : gr.entities())
           if (e.file_path == "seeds.rs") walk.in_order.push_back(e.id);
         for (const q::ImpactPath& path : q::blast_radius_for_file(gr, "seeds.rs").impact_paths)
           walk.then.emplace_back(path.entity_id);
         return walk;
       }},
  };
  const g::EntityGraph lists = build();
  const std::string expected = later_answers(lists);
  for (const Case& c : cases) {
    g::EntityGraph deferred = build();
    deferred.pack_adjacency();
    ASSERT_TRUE(deferred.walk_layout_deferred()) << c.name;
    const FirstWalk along_lists = c.first_walk(deferred);
    ASSERT_GT(along_lists.in_order.size() + along_lists.then.size(), kNodes / g::EntityGraph::kWalkLayoutShare)
        << c.name;
    ASSERT_FALSE(deferred.adjacency_packed()) << c.name;
    FirstWalk first = c.first_walk(deferred);
    ASSERT_EQ(first.in_order, along_lists.in_order) << c.name;
    ASSERT_EQ(first.then, along_lists.then) << c.name;
    ASSERT_TRUE(deferred.adjacency_packed()) << c.name;
    for (std::size_t p = 0; p < first.in_order.size(); ++p)
      ASSERT_EQ(deferred.packed_id(static_cast<uint32_t>(p)), first.in_order[p]) << c.name << " place " << p;
    std::vector<std::string> next;
    for (std::size_t p = first.in_order.size(); p < first.in_order.size() + first.then.size(); ++p)
      next.emplace_back(deferred.packed_id(static_cast<uint32_t>(p)));
    std::sort(next.begin(), next.end());
    std::sort(first.then.begin(), first.then.end());
    EXPECT_EQ(next, first.then) << c.name;
    // Every node has one place, and what is kept by place is its own.
    std::vector<unsigned char> placed(kNodes, 0);
    for (uint32_t p = 0; p < kNodes; ++p) {
      const g::NodeIndex node = deferred.packed_node(p);
      ASSERT_LT(node, static_cast<g::NodeIndex>(kNodes));
      ASSERT_FALSE(placed[node]) << c.name << " node " << node;
      placed[node] = 1;
      ASSERT_EQ(deferred.packed_place(node), p);
      ASSERT_EQ(deferred.packed_id(p), deferred.entity(node).id);
    }
    EXPECT_EQ(later_answers(deferred), expected) << c.name;
  }
}

// The graph ranks every id as a byte-wise sort of the ids does, laid out or not, for a graph large
// enough that the ranks are sorted on the pool: ids that share long prefixes, end at multiples of
// eight bytes, go on with zero bytes or differ only in their last byte, added in no particular
// order. Ranks made before a layout are the layout's ranks by place; a node added since ranks anew.
TEST(PackedLayout, RanksIdsInByteOrder) {
  std::mt19937 rng(5);
  std::vector<std::string> ids;
  const std::string stems[] = {"", "crate::", "crate::module::", std::string("crate::\0module::", 16),
                               "a_much_longer_crate_name::and_module_path::"};
  for (int i = 0; ids.size() < 40'000; ++i) {
    const std::string& stem = stems[static_cast<std::size_t>(i) % std::size(stems)];
    std::string id = stem + std::to_string(rng() % 100'000);
    if (i % 7 == 0) id.push_back('\0');
    if (i % 11 == 0) id.append(8 - id.size() % 8, 'x');
    ids.push_back(std::move(id));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<std::string> shuffled = ids;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  std::vector<g::model::Entity> entities;
  for (const std::string& id : shuffled) entities.push_back(graph_entity(id, EntityKind::Function));
  for (const vellix::testing::GraphLayout layout : vellix::testing::kGraphLayouts) {
    g::EntityGraph graph = make_graph(entities, {});
    vellix::testing::lay_out(graph, layout);
    graph.rank_ids();
    const auto wrong_ranks = [&](const g::EntityGraph& gr) {
      std::size_t wrong = 0;
      for (g::NodeIndex node = 0; node < gr.node_count(); ++node) {
        const auto at = std::lower_bound(ids.begin(), ids.end(), gr.entity(node).id);
        const auto rank = static_cast<uint32_t>(at - ids.begin());
        if (gr.id_rank(node) != rank) ++wrong;
        if (gr.adjacency_packed() && gr.packed_id_rank(gr.packed_place(node)) != rank) ++wrong;
      }
      return wrong;
    };
    EXPECT_EQ(wrong_ranks(graph), 0u) << vellix::testing::layout_name(layout);
    if (graph.adjacency_packed()) continue;
    graph.pack_adjacency_in_walk_order();
    ASSERT_TRUE(graph.ids_ranked());
    EXPECT_EQ(wrong_ranks(graph), 0u) << "ranked, then laid out";
  }
  // A node that sorts before every other, added to a ranked graph.
  g::EntityGraph graph = make_graph(entities, {});
  graph.rank_ids();
  ASSERT_TRUE(graph.ids_ranked());
  ids.insert(ids.begin(), std::string());
  (void)graph.add_node(graph_entity("", EntityKind::Function));
  EXPECT_FALSE(graph.ids_ranked());
  graph.rank_ids();
  std::size_t wrong = 0;
  for (g::NodeIndex node = 0; node < graph.node_count(); ++node) {
    const auto at = std::lower_bound(ids.begin(), ids.end(), graph.entity(node).id);
    if (graph.id_rank(node) != static_cast<uint32_t>(at - ids.begin())) ++wrong;
  }
  EXPECT_EQ(wrong, 0u) << "a node added after ranking";
}

// Ranks as a plain byte-wise sort gives them, for sets of ids that a chunked or signed-byte
// comparison would order otherwise: bytes above 0x7f, ids that differ only past 8, 16 or 24 bytes
// or in one byte of a very long id, ids that end at, just before or just after a multiple of
// eight bytes where others go on, a lone node, and sets small enough to be sorted by comparison
// as well as large ones and one large enough to be sorted in parts on the pool, each added in
// no particular order.
TEST(PackedLayout, RanksIdsAsAByteSortDoes) {
  const std::string long_stem(5000, 'q');
  struct Case {
    const char* name;
    std::function<std::string(int)> id;
    int count;
  };
  const Case cases[] = {
      {"one node", [](int) { return std::string("only"); }, 1},
      {"high bytes", [](int i) { return std::string(1, static_cast<char>(i % 256)) + std::to_string(i / 256); }, 3000},
      {"high bytes, few", [](int i) { return std::string("\xc3\xa9") + static_cast<char>(0x70 + i * 3); }, 30},
      {"past eight", [](int i) { return "12345678" + std::to_string(i * 7919 % 1000); }, 1000},
      {"past sixteen", [](int i) { return "1234567812345678" + std::string(1, static_cast<char>(255 - i)); }, 200},
      {"long ids", [&long_stem](int i) { return long_stem + std::to_string(i % 2 ? i : -i) + long_stem; }, 600},
      {"prefixes of one another", [](int i) { return std::string(static_cast<std::size_t>(i), '\xff'); }, 400},
      {"past twenty-four", [](int i) { return "abcdefgh12345678ABCDEFGH" + std::to_string(i * 7919 % 3000) + "::x"; },
       3000},
      {"ending at and around every eight bytes",
       [](int i) {
         const std::string stem = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
         const char last[] = {'\x01', '0', 'a', 'z', '\x7f', '\x80', '\xfe', '\xff'};
         return stem.substr(0, static_cast<std::size_t>(i / 9)) +
                (i % 9 == 8 ? std::string() : std::string(1, last[i % 9]));
       },
       9 * 51},
      {"many, ranked side by side",
       [](int i) {
         return "crate" + std::to_string(i % 40) + "::m" + std::to_string(i % 997) + "::item" + std::to_string(i);
       },
       100'000},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ids;
    for (int i = 0; i < c.count; ++i) ids.push_back(c.id(i));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<std::string> shuffled = ids;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(9));
    std::vector<g::model::Entity> entities;
    for (const std::string& id : shuffled) entities.push_back(graph_entity(id, EntityKind::Function));
    g::EntityGraph graph = make_graph(entities, {});
    graph.rank_ids();
    std::size_t wrong = 0;
    for (g::NodeIndex node = 0; node < graph.node_count(); ++node) {
      const auto at = std::lower_bound(ids.begin(), ids.end(), graph.entity(node).id);
      if (graph.id_rank(node) != static_cast<uint32_t>(at - ids.begin())) ++wrong;
    }
    EXPECT_EQ(graph.node_count(), ids.size()) << c.name;
    EXPECT_EQ(wrong, 0u) << c.name;
  }
}

// A walk along the edge lists gathers the fronts of a long stretch of its queue on the pool and
// reaches what they gathered in queue order afterwards. Fronts here come by the thousand in one
// stretch, many with more relations than a front holds before it spills, of kinds the walk
// follows one way, both ways or not at all, with ties between equally short paths: the hits, their
// order and paths, and the reports, must be those of one thread and of a packed layout.
TEST(ImpactWalkOnPool, AStretchGatheredOnThePoolGivesTheAnswerOfOneThread) {
  const auto id = [](const char* stem, int i) { return std::string(stem) + std::to_string(i); };
  struct Case {
    const char* name;
    std::function<void(std::vector<g::model::Entity>&, std::vector<g::model::Relation>&)> build;
    std::string source;
    std::string file;
  };
  const Case cases[] = {
      {"a wide fan whose fronts spill",
       [&](std::vector<g::model::Entity>& entities, std::vector<g::model::Relation>& relations) {
         constexpr int kFan = 3000;
         entities.push_back(graph_entity("hub", EntityKind::Function, "", "hub.rs"));
         for (int i = 0; i < kFan; ++i) {
           entities.push_back(graph_entity(id("c", i), i % 7 == 0 ? EntityKind::TestFunction : EntityKind::Function, "",
                                           i % 5 == 0 ? "hub.rs" : "fan.rs"));
           relations.push_back({id("c", i), "hub", RelationKind::Calls});
         }
         for (int i = 0; i < kFan; ++i) {
           for (int j = 0; j < 12; ++j) {
             const std::string caller = id("d", i * 12 + j);
             entities.push_back(graph_entity(caller, j == 3 ? EntityKind::Module : EntityKind::Function));
             relations.push_back({caller, id("c", i), RelationKind::Calls});
             // A second path of the same length to the next front, and one the walk ignores.
             relations.push_back({caller, id("c", (i + 1) % kFan), RelationKind::Calls});
             relations.push_back({caller, id("c", (i + 2) % kFan), RelationKind::DocumentReferencesDocument});
           }
           relations.push_back({id("d", i * 12 + 3), id("c", (i * 31 + 7) % kFan), RelationKind::ModuleContains});
         }
       },
       "hub", "hub.rs"},
      {"a random graph of mixed kinds",
       [&](std::vector<g::model::Entity>& entities, std::vector<g::model::Relation>& relations) {
         constexpr int kNodes = 30'000;
         std::mt19937 rng(41);
         for (int i = 0; i < kNodes; ++i)
           entities.push_back(graph_entity(id("n", i), i % 3 == 0 ? EntityKind::Module : EntityKind::Function, "",
                                           i % 101 == 0 ? "seeds.rs" : "other.rs"));
         for (int i = 1; i < kNodes; ++i) relations.push_back({id("n", i), id("n", (i - 1) / 4), RelationKind::Calls});
         const RelationKind kinds[] = {RelationKind::Calls, RelationKind::ModuleContains,
                                       RelationKind::DocumentContains, RelationKind::DocumentReferencesDocument,
                                       RelationKind::Tests};
         std::set<std::tuple<int, int, int>> kept;
         for (int k = 0; k < 90'000; ++k) {
           const int from = static_cast<int>(rng() % kNodes);
           const int to = static_cast<int>(rng() % kNodes);
           const int kind = static_cast<int>(rng() % std::size(kinds));
           if (from == to || !kept.insert({from, to, kind}).second) continue;
           relations.push_back({id("n", from), id("n", to), kinds[kind]});
         }
       },
       "n0", "seeds.rs"},
  };
  const auto answers = [](const g::EntityGraph& gr, const Case& c) {
    std::string text;
    for (const HitText& h : hits_text(q::impact_search(gr, c.source)))
      text += h.id + " " + std::to_string(h.distance) + " " + h.path + "\n";
    q::write_blast_radius_json(q::blast_radius_for_entity(gr, c.source), q::JsonText{text});
    q::write_blast_radius_json(q::blast_radius_for_file(gr, c.file), q::JsonText{text});
    return text;
  };
  // Empty when the texts agree, else a few lines from where they differ (the texts are megabytes).
  const auto difference = [](const std::string& a, const std::string& b) -> std::string {
    if (a == b) return "";
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first - a.begin());
    const std::size_t line = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
    return "at byte " + std::to_string(at) + ":\n" + a.substr(line, 300) + "\n-- versus --\n" + b.substr(line, 300);
  };
  for (const Case& c : cases) {
    std::vector<g::model::Entity> entities;
    std::vector<g::model::Relation> relations;
    c.build(entities, relations);
    const g::EntityGraph lists = make_graph(entities, relations);
    const std::string on_pool = answers(lists, c);
    std::string one_thread;
    {
      const OneProcessor one;
      one_thread = answers(lists, c);
    }
    EXPECT_EQ(difference(on_pool, one_thread), "") << c.name;
    g::EntityGraph packed = make_graph(std::move(entities), relations);
    packed.pack_adjacency_in_walk_order();
    ASSERT_TRUE(packed.adjacency_packed());
    EXPECT_EQ(difference(on_pool, answers(packed, c)), "") << c.name;
  }
}

// The walk's caller reaches each gathered piece while the pool gathers the next, and gathers a
// piece itself rather than wait idle; the pool's threads may all be taken when a walk begins,
// so that the caller gets no share of the pool's call at all. Walks run at once from plain
// threads and from inside the pool's own threads, on a graph along its lists and on a graph
// too large to be laid out at load (whose first large walk keeps to the lists and whose next
// lays it out while others walk): every answer must be the answer of one thread.
TEST(ImpactWalkOnPool, WalksAtOnceFromManyThreadsGiveTheAnswerOfOneThread) {
  constexpr int kNodes = 70'000;  // above the size a graph is laid out at on load
  const auto id = [](int i) { return "n" + std::to_string(i); };
  std::vector<g::model::Entity> entities;
  std::vector<g::model::Relation> relations;
  std::mt19937 rng(7);
  for (int i = 0; i < kNodes; ++i)
    entities.push_back(graph_entity(id(i), i % 5 == 0 ? EntityKind::TestFunction : EntityKind::Function, "",
                                    i % 97 == 0 ? "seeds.rs" : "other.rs"));
  for (int i = 1; i < kNodes; ++i) relations.push_back({id(i), id((i - 1) / 3), RelationKind::Calls});
  const RelationKind kinds[] = {RelationKind::Calls, RelationKind::ModuleContains, RelationKind::DocumentContains,
                                RelationKind::DocumentReferencesDocument};
  std::set<std::tuple<int, int, int>> kept;
  for (int k = 0; k < 2 * kNodes; ++k) {
    const int from = static_cast<int>(rng() % kNodes);
    const int to = static_cast<int>(rng() % kNodes);
    const int kind = static_cast<int>(rng() % std::size(kinds));
    if (from == to || !kept.insert({from, to, kind}).second) continue;
    relations.push_back({id(from), id(to), kinds[kind]});
  }
  const auto answers = [](const g::EntityGraph& gr) {
    std::string text;
    for (const HitText& h : hits_text(q::impact_search(gr, "n0")))
      text += h.id + " " + std::to_string(h.distance) + " " + h.path + "\n";
    text += json_digest(q::blast_radius_for_entity(gr, "n1")) + "\n";
    text += json_digest(q::blast_radius_for_file(gr, "seeds.rs")) + "\n";
    return text;
  };
  std::string one_thread;
  {
    const OneProcessor one;
    one_thread = answers(make_graph(entities, relations));
  }
  ASSERT_GT(std::count(one_thread.begin(), one_thread.end(), '\n'), kNodes / 2);
  const g::EntityGraph lists = make_graph(entities, relations);
  g::EntityGraph deferred = make_graph(entities, relations);
  deferred.pack_adjacency();
  ASSERT_TRUE(deferred.walk_layout_deferred());
  for (const g::EntityGraph* graph : {&lists, static_cast<const g::EntityGraph*>(&deferred)}) {
    constexpr std::size_t kInPool = 6;
    constexpr std::size_t kThreads = 3;
    std::vector<std::string> got(kInPool + kThreads);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { got[kInPool + t] = answers(*graph); });
    vellix::os::parallel_for(kInPool, kInPool, [&](std::size_t i) { got[i] = answers(*graph); });
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(got[i] == one_thread) << "walk " << i
                                        << (graph == &lists ? " along the lists" : " of the deferred graph");
  }
}

}  // namespace query_impact_test
