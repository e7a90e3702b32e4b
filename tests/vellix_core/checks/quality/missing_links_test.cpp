// The missing-link finder: its rules and path tests, the filters, the per-category order and cut,
// the counts, the stable finding ids, the per-category summaries and the count-map lines.
#include "vellix_core/checks/quality/missing_links.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "vellix_core/graph/graph_fixture.hpp"

namespace vellix {
namespace {

namespace ml = quality::missing_links;
using graph::model::Entity;
using graph::model::EntityKind;
using graph::model::Relation;
using graph::model::RelationKind;
using graph::model::Visibility;
using record_enums::Severity;
using testing::graph_entity;
using testing::make_graph;

// Passed as the limit when a test wants the findings uncut, so that lists and counts can be
// compared in full. The limit applies per category, as OrderCutAndLimitZero shows.
constexpr uint64_t kNoCap = std::numeric_limits<uint64_t>::max();

// Visibility defaults to Public because the rule for untagged code looks at public and
// public-crate items. A case that wants a silent function has to pass Private or pick a path the
// rule skips. For kinds such as tests, docs and features the default makes no difference to the
// expected lines below.
Entity entity(std::string id, EntityKind kind, std::string file, Visibility vis = Visibility::Public) {
  Entity e = graph_entity(std::move(id), kind, "", std::move(file));
  e.visibility = vis;
  return e;
}

// "category severity/confidence" for every finding of the report, category by category.
std::vector<std::string> summary_lines(const ml::MissingLinksReport& r) {
  // The nested loops keep the report's own order, categories first and findings within them, so
  // comparing the result with a vector checks order as well as content. The entity id stands last
  // on a line, which lets two findings of one category be told apart.
  std::vector<std::string> out;
  for (const auto& c : r.categories)
    for (const auto& f : c.findings)
      out.push_back(f.category + " " + std::string(record_enums::to_text(f.severity)) + "/" +
                    std::string(record_enums::to_text(f.confidence)) + " " + f.action_area + " " + f.id);
  return out;
}

// The caveat is spelled out here instead of being compared with kCaveat, so a change of its
// wording fails this test. It is part of the report even when there is nothing to report.
TEST(MissingLinks, EmptyGraphGivesOnlyTheCaveat) {
  const graph::EntityGraph g;
  const ml::MissingLinksReport r = ml::find_missing_links(g, 10, Severity::Low, std::nullopt);
  EXPECT_EQ(r.caveat,
            "Absence of missing-link findings is necessary, not sufficient: it does not prove runtime wiring. Run "
            "index-check for artifact integrity and reachability for entry-point path coverage.");
  EXPECT_EQ(r.total_findings, 0u);
  EXPECT_EQ(r.strict_findings, 0u);
  // Names without findings are absent from the count maps; they are not listed with a count of
  // zero. A reader of the report has to treat a missing key as 0.
  EXPECT_TRUE(r.summary.empty() && r.severity_summary.empty() && r.action_area_summary.empty());
  EXPECT_TRUE(r.categories.empty());
}

// One subject entity ("s") per case, with helper entities for its relations.
struct RuleCase {
  // Goes into SCOPED_TRACE, so a failing row of the table can be recognised by this text.
  std::string name;
  // Must carry the id "s": the relations refer to it by that id and the expected lines end in it.
  Entity subject;
  std::vector<Relation> relations;  // among "s", "doc", "feat", "code"
  // In report order, which is by category name when one entity breaks two rules. An empty vector
  // means that the subject must give no finding.
  std::vector<std::string> expected;
};

TEST(MissingLinks, RulesAndPathTests) {
  // Fixes id and kind, so the function rows differ only in path and visibility, the two properties
  // the public-code rule tests before it looks for a tag.
  const auto fn = [](std::string file, Visibility v = Visibility::Public) {
    return entity("s", EntityKind::Function, std::move(file), v);
  };
  // A relation reads source, target, kind, and direction matters. Code counts as tagged by an
  // incoming FeatureTaggedBy, while a feature needs that relation outgoing; docs count when
  // DocumentDescribes comes in. The public-code rule wants a path starting with "crates/",
  // compared case-sensitively, and skips tests/ directories and the _test.rs and _tests.rs
  // endings. For interface_without_docs the path only changes the severity: tools/x.rs,
  // target/x.rs, web/generated/api.ts and web/api.d.ts give low, web/src/api.ts gives medium.
  const std::vector<RuleCase> cases = {
      {"public fn in product code",
       fn("crates/app/src/lib.rs"),
       {},
       {"public_code_without_feature_tag low/medium feature_traceability s"}},
      {"under tests/", fn("crates/app/tests/it.rs"), {}, {}},
      {"_test.rs", fn("crates/app/src/foo_test.rs"), {}, {}},
      {"_tests.rs", fn("crates/app/src/foo_tests.rs"), {}, {}},
      {"outside crates/", fn("src/lib.rs"), {}, {}},
      {"case-sensitive prefix", fn("Crates/app/src/lib.rs"), {}, {}},
      {"private", fn("crates/app/src/lib.rs", Visibility::Private), {}, {}},
      {"public-crate struct",
       entity("s", EntityKind::Struct, "crates/app/src/lib.rs", Visibility::PublicCrate),
       {},
       {"public_code_without_feature_tag low/medium feature_traceability s"}},
      {"public-crate struct with a tag",
       entity("s", EntityKind::Struct, "crates/app/src/lib.rs", Visibility::PublicCrate),
       {{"feat", "s", RelationKind::FeatureTaggedBy}},
       {}},
      {"outgoing tag does not count",
       entity("s", EntityKind::Trait, "crates/app/src/lib.rs"),
       {{"s", "feat", RelationKind::FeatureTaggedBy}},
       {"public_code_without_feature_tag low/medium feature_traceability s"}},
      {"test without links",
       entity("s", EntityKind::TestFunction, "crates/app/tests/it.rs"),
       {},
       {"test_without_code_link low/medium analyzer_hint s"}},
      {"test with Calls only",
       entity("s", EntityKind::TestFunction, "crates/app/tests/it.rs"),
       {{"s", "code", RelationKind::Calls}},
       {}},
      {"test with Tests", entity("s", EntityKind::TestFunction, "x.rs"), {{"s", "code", RelationKind::Tests}}, {}},
      {"endpoint without handler and docs",
       entity("s", EntityKind::ApiEndpoint, "crates/api/src/routes.rs"),
       {},
       {"endpoint_without_handler high/high product_api s", "interface_without_docs medium/medium docs s"}},
      {"endpoint with both",
       entity("s", EntityKind::ApiEndpoint, "a.rs"),
       {{"s", "code", RelationKind::EndpointHandler}, {"doc", "s", RelationKind::DocumentDescribes}},
       {}},
      {"env var under tools/",
       entity("s", EntityKind::EnvVar, "tools/x.rs"),
       {{"s", "code", RelationKind::Configures}},
       {"interface_without_docs low/medium docs s"}},
      {"config key under target/",
       entity("s", EntityKind::ConfigKey, "target/x.rs"),
       {{"s", "code", RelationKind::Configures}},
       {"interface_without_docs low/medium docs s"}},
      {"surface in /generated/",
       entity("s", EntityKind::FrontendSurface, "web/generated/api.ts"),
       {},
       {"interface_without_docs low/medium docs s"}},
      {"surface in .d.ts",
       entity("s", EntityKind::FrontendSurface, "web/api.d.ts"),
       {},
       {"interface_without_docs low/medium docs s"}},
      {"frontend surface",
       entity("s", EntityKind::FrontendSurface, "web/src/api.ts"),
       {},
       {"interface_without_docs medium/medium docs s"}},
      {"cli command with docs, no Configures",
       entity("s", EntityKind::CliCommand, "crates/cli/src/main.rs"),
       {{"doc", "s", RelationKind::DocumentDescribes}},
       {"interface_without_implementation medium/medium product_api s"}},
      {"env var with neither",
       entity("s", EntityKind::EnvVar, "crates/a/src/lib.rs"),
       {},
       {"interface_without_docs medium/medium docs s", "interface_without_implementation medium/medium product_api s"}},
      {"doc without targets",
       entity("s", EntityKind::DesignDoc, "docs/a.md"),
       {},
       {"doc_without_target low/low analyzer_hint s"}},
      {"doc with only DocumentsClause",
       entity("s", EntityKind::DesignDoc, "docs/a.md"),
       {{"s", "code", RelationKind::DocumentsClause}},
       {}},
      {"doc section", entity("s", EntityKind::DocSection, "docs/a.md"), {}, {}},
      {"feature with neither",
       entity("s", EntityKind::Feature, "docs/features.md"),
       {},
       {"feature_without_code_tag medium/high feature_traceability s",
        "feature_without_crate_link low/medium feature_traceability s"}},
      {"feature with both",
       entity("s", EntityKind::Feature, ""),
       {{"s", "code", RelationKind::FeatureTaggedBy}, {"s", "code", RelationKind::FeatureImplementedBy}},
       {}},
  };
  // A row gets a graph of its own, so relations and findings of one row can't leak into the next.
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The helpers have kinds without rules (DocSection, Crate, Module), so they add no findings
    // and the expected lines speak of "s" alone. They are present in every row, related or not,
    // which gives the relations existing ends. The subject is copied because the table is const.
    std::vector<Entity> entities = {c.subject, entity("doc", EntityKind::DocSection, "docs/d.md"),
                                    entity("feat", EntityKind::Crate, ""), entity("code", EntityKind::Module, "")};
    const graph::EntityGraph g = make_graph(std::move(entities), c.relations);
    // Compares the full list, so an extra finding fails a row just as a missing one does. The
    // lowest minimum severity and no filter keep low findings such as doc_without_target in view.
    EXPECT_EQ(summary_lines(ml::find_missing_links(g, kNoCap, Severity::Low, std::nullopt)), c.expected);
  }
}

// The entities are public, lie in product code and have no relations, which is the setting where a
// function would be reported. A kind that gains a rule has to leave this list.
TEST(MissingLinks, KindsWithoutRulesNeverReport) {
  // Ids are built from the size before the push, e0 for the first and e10 for the last of the
  // eleven, so no two entities share an id.
  std::vector<Entity> entities;
  for (EntityKind k : {EntityKind::Crate, EntityKind::Module, EntityKind::File, EntityKind::EnumVariant,
                       EntityKind::TypeAlias, EntityKind::Constant, EntityKind::ReExport, EntityKind::TraitImpl,
                       EntityKind::DocSection, EntityKind::PellanQLClause, EntityKind::SchemaField})
    entities.push_back(entity("e" + std::to_string(entities.size()), k, "crates/a/src/lib.rs"));
  const graph::EntityGraph g = make_graph(std::move(entities));
  EXPECT_EQ(ml::find_missing_links(g, kNoCap, Severity::Low, std::nullopt).total_findings, 0u);
}

// An endpoint, an env var under tools/, a frontend surface, a test, a doc and a feature.
graph::EntityGraph mixed_graph() {
  // No relations are given, so an entity breaks each rule that its kind and path allow. That makes
  // nine findings: two for the endpoint, two for the env var, one each for the surface, the test
  // and the doc, and two for the feature. Adding an entity here changes the counts and the
  // category indexes used in three tests.
  return make_graph({
      entity("api::get", EntityKind::ApiEndpoint, "crates/api/src/lib.rs"),
      entity("ENV", EntityKind::EnvVar, "tools/x.rs"),
      entity("web::fetch", EntityKind::FrontendSurface, "web/src/a.ts"),
      entity("t::it", EntityKind::TestFunction, "crates/a/tests/it.rs"),
      entity("docs::a", EntityKind::DesignDoc, "docs/a.md"),
      entity("feature::x", EntityKind::Feature, "docs/f.md"),
  });
}

TEST(MissingLinks, CountsAndStrictFindings) {
  const graph::EntityGraph g = mixed_graph();
  const ml::MissingLinksReport r = ml::find_missing_links(g, kNoCap, Severity::Low, std::nullopt);
  // 2 + 2 + 1 + 1 + 1 + 2, in the order in which mixed_graph lists its entities.
  EXPECT_EQ(r.total_findings, 9u);
  // Strict means high severity together with high confidence, which here is
  // endpoint_without_handler. The feature_without_code_tag finding has high confidence too but
  // medium severity, so it does not count.
  EXPECT_EQ(r.strict_findings, 1u);
  EXPECT_EQ(r.summary, (ml::CountMap{{"doc_without_target", 1},
                                     {"endpoint_without_handler", 1},
                                     {"feature_without_code_tag", 1},
                                     {"feature_without_crate_link", 1},
                                     {"interface_without_docs", 3},
                                     {"interface_without_implementation", 1},
                                     {"test_without_code_link", 1}}));
  // The four low ones are the undocumented env var under tools/, the test, the doc and the missing
  // crate link. The four medium ones are the undocumented endpoint and surface, the env var
  // without Configures and the feature without a tag. Together with the one high finding they add
  // up to 9.
  EXPECT_EQ(r.severity_summary, (ml::CountMap{{"high", 1}, {"low", 4}, {"medium", 4}}));
  // A second split of the same nine findings. An area can span categories: product_api takes one
  // from endpoint_without_handler and one from interface_without_implementation.
  EXPECT_EQ(r.action_area_summary,
            (ml::CountMap{{"analyzer_hint", 2}, {"docs", 3}, {"feature_traceability", 2}, {"product_api", 2}}));
  // Stops the test before categories[4] is read below if the number of categories is off.
  ASSERT_EQ(r.categories.size(), 7u);
  EXPECT_EQ(r.categories.front().category, "doc_without_target");
  // Within interface_without_docs: medium before low, then id bytes.
  ml::MissingLinksReport docs;
  // Categories stand in name order, which puts interface_without_docs at index 4, after the doc,
  // endpoint and two feature categories. Wrapping it in a report of its own lets summary_lines
  // print it alone. By bytes "ENV" would come before "api::get", so its last place shows that
  // severity is compared first.
  docs.categories = {r.categories[4]};
  EXPECT_EQ(summary_lines(docs), (std::vector<std::string>{"interface_without_docs medium/medium docs api::get",
                                                           "interface_without_docs medium/medium docs web::fetch",
                                                           "interface_without_docs low/medium docs ENV"}));
}

// Runs one graph through both filters. The counts in the report are taken after filtering, so the
// maps shrink along with the categories.
TEST(MissingLinks, SeverityAndFilters) {
  const graph::EntityGraph g = mixed_graph();
  struct Case {
    Severity min;
    // Matches an action area or a category name, whole and case-sensitively. A filter that is set
    // but empty matches nothing, unlike nullopt, which lets everything through.
    std::optional<std::string> filter;
    ml::CountMap summary;
  };
  // At Medium the nine findings lose their four low ones and five stay. The env var under tools/
  // drops out of interface_without_docs, so that count falls from 3 to 2, while its
  // interface_without_implementation finding stays because that one is medium. "docs" and
  // "product_api" are areas, "test_without_code_link" is a category, and "Docs" fails on its case.
  const std::vector<Case> cases = {
      {Severity::Medium,
       std::nullopt,
       {{"endpoint_without_handler", 1},
        {"feature_without_code_tag", 1},
        {"interface_without_docs", 2},
        {"interface_without_implementation", 1}}},
      {Severity::High, std::nullopt, {{"endpoint_without_handler", 1}}},
      {Severity::Low, "docs", {{"interface_without_docs", 3}}},
      {Severity::Low, "product_api", {{"endpoint_without_handler", 1}, {"interface_without_implementation", 1}}},
      {Severity::Low, "test_without_code_link", {{"test_without_code_link", 1}}},
      {Severity::Low, "Docs", {}},
      {Severity::Low, "", {}},
  };
  for (const Case& c : cases) {
    // Without the placeholder, a row with no filter would leave a trace that looks the same as the
    // row with the empty one.
    SCOPED_TRACE(c.filter.value_or("(none)"));
    const ml::MissingLinksReport r = ml::find_missing_links(g, kNoCap, c.min, c.filter);
    EXPECT_EQ(r.summary, c.summary);
    // A category whose findings are filtered out disappears; it is not kept with a total of 0.
    EXPECT_EQ(r.categories.size(), c.summary.size());
    if (c.summary.empty()) {
      EXPECT_EQ(r.total_findings, 0u);
      EXPECT_TRUE(r.severity_summary.empty() && r.action_area_summary.empty());
      // A filter that matches nothing is no error: the result is an ordinary report with its
      // caveat.
      EXPECT_EQ(r.caveat, ml::kCaveat);
    }
  }
}

// All three findings have the same category and severity, which leaves the id as the deciding key.
TEST(MissingLinks, OrderCutAndLimitZero) {
  // Inserted out of order; ids compare by bytes, so upper case sorts before lower case.
  const graph::EntityGraph g = make_graph({
      entity("b::x", EntityKind::TestFunction, "t.rs"),
      entity("a::x", EntityKind::TestFunction, "t.rs"),
      entity("B::x", EntityKind::TestFunction, "t.rs"),
  });
  const auto ids = [](const ml::MissingLinkCategory& c) {
    std::vector<std::string> out;
    for (const auto& f : c.findings) out.push_back(f.id);
    return out;
  };
  const ml::MissingLinksReport all = ml::find_missing_links(g, kNoCap, Severity::Low, std::nullopt);
  // The lines below index categories[0], so the test has to stop here if there is no category.
  ASSERT_EQ(all.categories.size(), 1u);
  // The first bytes decide: 'B' is 0x42, 'a' is 0x61 and 'b' is 0x62.
  EXPECT_EQ(ids(all.categories[0]), (std::vector<std::string>{"B::x", "a::x", "b::x"}));
  // A limit of 0 acts like 1, so a category that has findings shows at least one. Both limits must
  // therefore give the same cut.
  for (uint64_t limit : {0u, 1u}) {
    const ml::MissingLinksReport cut = ml::find_missing_links(g, limit, Severity::Low, std::nullopt);
    // The total is the number before the cut and shown is the number after it. The cut follows the
    // sort, so the survivor is "B::x" and not "b::x", which was inserted first.
    EXPECT_EQ(cut.categories[0].total, 3u);
    EXPECT_EQ(cut.categories[0].shown, 1u);
    EXPECT_EQ(ids(cut.categories[0]), (std::vector<std::string>{"B::x"}));
    // The report's total ignores the limit as well, so it can exceed the number of findings
    // listed.
    EXPECT_EQ(cut.total_findings, 3u);
  }
}

// The graph is built afresh for the two runs, and the equality covers the whole reports, ids
// included. An id that depended on an address or a build counter would break it.
TEST(MissingLinks, FindingIdsAreStableAcrossBuilds) {
  const auto first = ml::find_missing_links(mixed_graph(), kNoCap, Severity::Low, std::nullopt);
  const auto second = ml::find_missing_links(mixed_graph(), kNoCap, Severity::Low, std::nullopt);
  EXPECT_EQ(first, second);
  const ml::LinkFinding& f = first.categories[1].findings[0];
  // The id is derived from the finder's name, the category and the entity id. Severity, path and
  // line are not among the inputs, so a finding keeps its id when its entity moves to another
  // line. Renaming a category or an entity changes it.
  EXPECT_EQ(f.finding_id, graph::model::finding_id("missing-links", {"endpoint_without_handler", "api::get"}));
  // The two findings of one endpoint differ by category.
  EXPECT_NE(f.finding_id, first.categories[4].findings[0].finding_id);
}

// One endpoint lacking handler and docs, one public function in product code, one feature
// without relations: the whole report as `missing-links --format json` prints it.
TEST(MissingLinks, GoldenReportJson) {
  Entity endpoint = entity("api::GET /users", EntityKind::ApiEndpoint, "crates/api/src/routes.rs");
  // The line numbers are set by hand and differ between the entities, so a mix-up of entities
  // would show in the JSON.
  endpoint.line = 12;
  Entity function = entity("app::run", EntityKind::Function, "crates/app/src/lib.rs");
  function.line = 3;
  Entity feature = entity("feature::phase-1::login", EntityKind::Feature, "docs/features.md");
  feature.line = 7;
  // Five findings come out: two for the endpoint, one for the function and two for the feature.
  // Their categories are all different, so each list in the report holds one entry.
  const graph::EntityGraph g = make_graph({endpoint, function, feature});
  // The limit of 10 is above the one finding per category, so total and shown agree throughout.
  const std::string json =
      ml::write_missing_links_report_json(ml::find_missing_links(g, 10, Severity::Low, std::nullopt));
  // An exact text comparison: key order, two-space indent and the lack of a newline after the last
  // brace are all part of it. The finding_id values are pinned as well, so a change to how ids are
  // computed fails here even if FindingIdsAreStableAcrossBuilds still passes.
  EXPECT_EQ(json, R"json({
  "caveat": "Absence of missing-link findings is necessary, not sufficient: it does not prove runtime wiring. Run index-check for artifact integrity and reachability for entry-point path coverage.",
  "total_findings": 5,
  "strict_findings": 1,
  "summary": {
    "endpoint_without_handler": 1,
    "feature_without_code_tag": 1,
    "feature_without_crate_link": 1,
    "interface_without_docs": 1,
    "public_code_without_feature_tag": 1
  },
  "severity_summary": {
    "high": 1,
    "low": 2,
    "medium": 2
  },
  "action_area_summary": {
    "docs": 1,
    "feature_traceability": 3,
    "product_api": 1
  },
  "categories": [
    {
      "category": "endpoint_without_handler",
      "total": 1,
      "shown": 1,
      "findings": [
        {
          "finding_id": "finding-d882f4ff7f8b3369",
          "category": "endpoint_without_handler",
          "action_area": "product_api",
          "severity": "high",
          "confidence": "high",
          "id": "api::GET /users",
          "kind": "ApiEndpoint",
          "file_path": "crates/api/src/routes.rs",
          "line": 12,
          "detail": "Endpoint has no EndpointHandler relation.",
          "suggestion": "Link the route to its Rust handler or teach the endpoint analyzer the router pattern."
        }
      ]
    },
    {
      "category": "feature_without_code_tag",
      "total": 1,
      "shown": 1,
      "findings": [
        {
          "finding_id": "finding-73d2a18cb9c96cd2",
          "category": "feature_without_code_tag",
          "action_area": "feature_traceability",
          "severity": "medium",
          "confidence": "high",
          "id": "feature::phase-1::login",
          "kind": "Feature",
          "file_path": "docs/features.md",
          "line": 7,
          "detail": "Feature registry item has no @feature tag relation.",
          "suggestion": "Add @feature(phase-N::slug) to the implementation or update feature tag extraction."
        }
      ]
    },
    {
      "category": "feature_without_crate_link",
      "total": 1,
      "shown": 1,
      "findings": [
        {
          "finding_id": "finding-e307e30bd0d995ec",
          "category": "feature_without_crate_link",
          "action_area": "feature_traceability",
          "severity": "low",
          "confidence": "medium",
          "id": "feature::phase-1::login",
          "kind": "Feature",
          "file_path": "docs/features.md",
          "line": 7,
          "detail": "Feature registry item is not linked to an implementing crate.",
          "suggestion": "Mention the crate in the checklist or improve crate mention extraction."
        }
      ]
    },
    {
      "category": "interface_without_docs",
      "total": 1,
      "shown": 1,
      "findings": [
        {
          "finding_id": "finding-f68bdffc70f63ba8",
          "category": "interface_without_docs",
          "action_area": "docs",
          "severity": "medium",
          "confidence": "medium",
          "id": "api::GET /users",
          "kind": "ApiEndpoint",
          "file_path": "crates/api/src/routes.rs",
          "line": 12,
          "detail": "Endpoint has no documentation relation.",
          "suggestion": "Mention the endpoint in docs/design with enough context for DocumentDescribes to resolve it."
        }
      ]
    },
    {
      "category": "public_code_without_feature_tag",
      "total": 1,
      "shown": 1,
      "findings": [
        {
          "finding_id": "finding-6737e57af13dc40f",
          "category": "public_code_without_feature_tag",
          "action_area": "feature_traceability",
          "severity": "low",
          "confidence": "medium",
          "id": "app::run",
          "kind": "Function",
          "file_path": "crates/app/src/lib.rs",
          "line": 3,
          "detail": "Public product code surface has no incoming feature tag relation.",
          "suggestion": "Add an @feature tag when this is a product surface, or make internal code private."
        }
      ]
    }
  ]
})json");
}

TEST(MissingLinks, SummarizeCategoriesCountsEveryFinding) {
  std::vector<Entity> entities;
  // The first four keys lie under tools/ and get low severity, the other six get medium. This
  // gives the severity map two entries and makes the order of the examples differ from the order
  // of the ids.
  for (int i = 0; i < 10; ++i)
    entities.push_back(entity("cfg::k" + std::to_string(i), EntityKind::ConfigKey, i < 4 ? "tools/c.rs" : "c.rs"));
  const graph::EntityGraph g = make_graph(std::move(entities));
  // The area filter leaves a single category to summarise. No cap is set, so the category passed
  // on still holds its ten findings.
  const auto r = ml::find_missing_links(g, kNoCap, Severity::Low, "docs");
  // The 3 limits the examples, not the counting.
  const auto summaries = ml::summarize_categories(r.categories, 3);
  ASSERT_EQ(summaries.size(), 1u);
  const ml::TrendCategorySummary& s = summaries[0];
  EXPECT_EQ(s.category, "interface_without_docs");
  EXPECT_EQ(s.total, 10u);
  EXPECT_EQ(s.shown, 3u);
  ASSERT_EQ(s.examples.size(), 3u);
  // Medium findings come first, and k4 is the smallest id among them; k0 to k3 are the low ones
  // under tools/.
  EXPECT_EQ(s.examples[0].id, "cfg::k4");
  // 4 + 6 = 10: the counts cover the whole category, including the seven findings that are not
  // among the examples.
  EXPECT_EQ(s.severity_summary, (ml::CountMap{{"low", 4}, {"medium", 6}}));
  EXPECT_EQ(s.confidence_summary, (ml::CountMap{{"medium", 10}}));
  EXPECT_EQ(s.action_area_summary, (ml::CountMap{{"docs", 10}}));
  EXPECT_TRUE(ml::summarize_categories({}, 3).empty());
}

TEST(MissingLinks, FormatCountEntries) {
  // An empty map gives no lines at all, not a line that says so.
  EXPECT_TRUE(commands::format_count_entries({}).empty());
  // Lines come in name order. "high" precedes "low" although it was written second and has the
  // smaller count.
  EXPECT_EQ(commands::format_count_entries({{"low", 5}, {"high", 2}}), (std::vector<std::string>{"high: 2", "low: 5"}));
}

}  // namespace
}  // namespace vellix
