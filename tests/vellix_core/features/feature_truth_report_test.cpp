// The feature-truth report on hand-built graphs: states, findings, counters, ids and the JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/write.hpp"
#include "vellix_core/analyze/stale_knowledge.hpp"
#include "vellix_core/features/feature_truth.hpp"
#include "vellix_core/graph/graph_fixture.hpp"

namespace feature_truth_report_test {

namespace ft = vellix::feature_truth;
namespace gm = vellix::graph::model;
using gm::EntityKind;
using vellix::graph::EntityGraph;
using vellix::testing::feature_entity;
using vellix::testing::graph_entity;
using vellix::testing::make_graph;

// Links run from the feature to its evidence. The target's kind decides what a link proves: in the
// cases below a kTagged link to a function gives "implemented", while the same relation to a
// section or a design doc gives "documented".
constexpr auto kTagged = gm::RelationKind::FeatureTaggedBy;
constexpr auto kImplemented = gm::RelationKind::FeatureImplementedBy;

// The targets every case may link to.
std::vector<gm::Entity> targets() {
  // One crate, one function, one design document and one section of that document, so that each
  // kind of evidence the cases use has a target. Cases name them by id as plain strings, so an id
  // changed here has to be changed in the relations below as well.
  return {graph_entity("crate::core", EntityKind::Crate), graph_entity("core::search::rank", EntityKind::Function),
          graph_entity("doc::design/search.md", EntityKind::DesignDoc, "", "design/search.md"),
          graph_entity("doc-section::design/search.md#ranking", EntityKind::DocSection, "", "design/search.md")};
}

// Puts the features behind the fixed targets. Relations are stored apart from entities and refer
// to both ends by id, so a case can link to a target without building it.
EntityGraph graph_of(std::vector<gm::Entity> features, const std::vector<gm::Relation>& relations = {}) {
  std::vector<gm::Entity> all = targets();
  // Moving out of the loop variable is fine because the vector was taken by value; the caller's
  // entities are not touched.
  for (gm::Entity& f : features) all.push_back(std::move(f));
  return make_graph(std::move(all), relations);
}

// Flattens the findings to "category/severity" in report order. Comparing the whole vector then
// checks the order, the severities and the absence of extra findings in one step.
std::vector<std::string> categories(const ft::FeatureTruthReport& r) {
  std::vector<std::string> out;
  for (const auto& f : r.findings) out.push_back(f.category + "/" + f.severity);
  return out;
}

// Pins the full text: key order, two-space indentation, empty arrays written inline as [] and no
// newline after the last brace. A new counter or a reordered key has to be reflected here.
TEST(FeatureTruthReport, EmptyGraphWritesTheFixedDocument) {
  const EntityGraph empty;
  const ft::FeatureTruthReport r = ft::build_feature_truth_report(empty, false);
  std::string out;
  ft::write_feature_truth_report_json(out, r);
  EXPECT_EQ(out,
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"strict\": false,\n"
            "  \"clean\": true,\n"
            "  \"caveat\": \"A clean feature-truth report is necessary, not sufficient: it reconciles declared and "
            "observed evidence, but does not prove runtime wiring.\",\n"
            "  \"counts\": {\n"
            "    \"features\": 0,\n"
            "    \"explicit_features\": 0,\n"
            "    \"inferred_features\": 0,\n"
            "    \"complete_features\": 0,\n"
            "    \"implemented_features\": 0,\n"
            "    \"documented_only_features\": 0,\n"
            "    \"contradictions\": 0,\n"
            "    \"stale_evidence\": 0,\n"
            "    \"stale_knowledge_findings\": 0,\n"
            "    \"lifecycle_planned\": 0,\n"
            "    \"lifecycle_active\": 0,\n"
            "    \"lifecycle_shipped\": 0,\n"
            "    \"lifecycle_deprecated\": 0,\n"
            "    \"lifecycle_archived\": 0,\n"
            "    \"lifecycle_removed\": 0,\n"
            "    \"lifecycle_superseded\": 0\n"
            "  },\n"
            "  \"features\": [],\n"
            "  \"findings\": []\n"
            "}");
  // Checks the length of the constant on its own, so an edit to the wording shows up here as well
  // as in the long literal above.
  EXPECT_EQ(ft::kFeatureTruthCaveat.size(), 139u);
  // Only targets, no features: still nothing.
  const EntityGraph no_features = graph_of({});
  // A default report with just strict changed must equal a built one without features. This holds
  // the defaults in place: clean starts as true, the counters at zero and both lists empty.
  ft::FeatureTruthReport want;
  want.strict = true;
  EXPECT_EQ(ft::build_feature_truth_report(no_features, true), want);
}

// One feature per case: its states, its stage and the findings it raises.
TEST(FeatureTruthReport, StatesOfOneFeature) {
  // Each row gives the input of a single feature (id to links), then the states it should get,
  // then its two counters and its findings. As the graph holds no other feature, the counters are
  // also the totals of the report.
  struct Case {
    const char* name;
    const char* id;
    const char* description;
    const char* file;
    // Relation kind and target id. The source is left out because it is the feature of the row in
    // each case.
    std::vector<std::pair<gm::RelationKind, const char*>> links;
    // Comes from the bracketed count: [3/3] and even [5/3] are "complete" because done is at least
    // total, [1/3] and [0/3] are "incomplete", and a description without a count is "unknown". In
    // the last row the text after [2/2] keeps it from being read as a count, so that row is
    // "unknown" too.
    const char* declared;
    // A linked function or crate gives "implemented", a linked section or design document gives
    // "documented", and no link gives "unobserved". An inferred feature with evidence_count=2 is
    // "documented" even without links.
    const char* observed;
    // Joins the two states above. Complete with code is "verified_complete" and complete without
    // code is "declared_complete_without_code", unless the file lies in an archive folder, where
    // the result is "archived_complete". Code without a declared state is reported as such and is
    // not treated as complete.
    const char* reconciled;
    // A marker, a tag word or an archive folder settles the stage; otherwise the states do.
    // Complete with code is "shipped", a known declaration with partial support is "active", and
    // an unknown declaration stays "planned" even when code is linked.
    const char* lifecycle;
    // One when declaration and evidence disagree: complete without code raises a high finding,
    // incomplete with code a medium one. Complete features in an archive folder are exempt and
    // count zero.
    uint64_t contradiction;
    // One for an inferred feature that has documentation evidence but no code. The same kind of
    // feature with a linked function counts zero.
    uint64_t stale;
    std::vector<std::string> findings;  // category/severity in order
  };
  // The tag-word rows show that stage and finding are decided by two different word lists.
  // "retired" raises retired_feature_tag but leaves the stage "planned"; "superseded" sets the
  // stage but raises nothing; "deprecated" and "removed" do both. "Deprecated" with a capital does
  // neither.
  const Case cases[] = {
      {"complete and tagged code",
       "feature::search::hybrid",
       "Hybrid [3/3]",
       "",
       {{kTagged, "core::search::rank"}},
       "complete",
       "implemented",
       "verified_complete",
       "shipped",
       0,
       0,
       {}},
      {"complete with only a section",
       "feature::search::hybrid",
       "Hybrid [3/3]",
       "",
       {{kTagged, "doc-section::design/search.md#ranking"}},
       "complete",
       "documented",
       "declared_complete_without_code",
       "active",
       1,
       0,
       {"feature_truth_contradiction/high"}},
      {"complete with only a section, archived",
       "feature::search::hybrid",
       "Hybrid [3/3]",
       "design/archived/x.md",
       {{kTagged, "doc-section::design/search.md#ranking"}},
       "complete",
       "documented",
       "archived_complete",
       "archived",
       0,
       0,
       {}},
      {"complete and unobserved, completed folder",
       "feature::a",
       "A [2/2]",
       "design/.completed/a.md",
       {},
       "complete",
       "unobserved",
       "archived_complete",
       "archived",
       0,
       0,
       {}},
      {"complete and unobserved",
       "feature::a",
       "A [2/2]",
       "design/checklist.md",
       {},
       "complete",
       "unobserved",
       "declared_complete_without_code",
       "planned",
       1,
       0,
       {"feature_truth_contradiction/high"}},
      {"more done than total is complete",
       "feature::a",
       "A [5/3]",
       "",
       {{kImplemented, "crate::core"}},
       "complete",
       "implemented",
       "verified_complete",
       "shipped",
       0,
       0,
       {}},
      {"incomplete, implemented by a crate",
       "feature::a",
       "A [1/3]",
       "",
       {{kImplemented, "crate::core"}},
       "incomplete",
       "implemented",
       "implemented_but_declared_incomplete",
       "active",
       1,
       0,
       {"feature_truth_contradiction/medium"}},
      {"incomplete, documented by a design doc",
       "feature::a",
       "A [1/3]",
       "",
       {{kTagged, "doc::design/search.md"}},
       "incomplete",
       "documented",
       "documented_without_code",
       "active",
       0,
       0,
       {}},
      {"incomplete, nothing seen",
       "feature::a",
       "A [0/3]",
       "",
       {},
       "incomplete",
       "unobserved",
       "unobserved",
       "planned",
       0,
       0,
       {}},
      {"no tasks, nothing seen", "feature::a", "A", "", {}, "unknown", "unobserved", "unobserved", "planned", 0, 0, {}},
      {"no tasks, implemented",
       "feature::a",
       "A",
       "",
       {{kTagged, "core::search::rank"}},
       "unknown",
       "implemented",
       "observed_without_declared_state",
       "planned",
       0,
       0,
       {}},
      {"inferred with evidence only",
       "feature::inferred::ranking",
       "Ranking [inferred:medium:docs+paths] evidence_count=2; evidence=seen in docs",
       "",
       {},
       "unknown",
       "documented",
       "documented_without_code",
       "planned",
       0,
       1,
       {"stale_feature_evidence/medium"}},
      {"inferred and implemented",
       "feature::inferred::ranking",
       "Ranking [inferred:high:paths] evidence_count=1; evidence=x",
       "",
       {{kTagged, "core::search::rank"}},
       "unknown",
       "implemented",
       "observed_without_declared_state",
       "planned",
       0,
       0,
       {}},
      {"retired tag word",
       "feature::core::retired::x",
       "X",
       "",
       {},
       "unknown",
       "unobserved",
       "unobserved",
       "planned",
       0,
       0,
       {"retired_feature_tag/medium"}},
      {"superseded tag word",
       "feature::core::superseded::x",
       "X",
       "",
       {},
       "unknown",
       "unobserved",
       "unobserved",
       "superseded",
       0,
       0,
       {}},
      {"deprecated tag word",
       "feature::core::deprecated::x",
       "X",
       "",
       {},
       "unknown",
       "unobserved",
       "unobserved",
       "deprecated",
       0,
       0,
       {"retired_feature_tag/medium"}},
      {"removed tag word",
       "feature::removed",
       "X",
       "",
       {},
       "unknown",
       "unobserved",
       "unobserved",
       "removed",
       0,
       0,
       {"retired_feature_tag/medium"}},
      {"tag words are case-sensitive",
       "feature::core::Deprecated::x",
       "X",
       "",
       {},
       "unknown",
       "unobserved",
       "unobserved",
       "planned",
       0,
       0,
       {}},
      {"marker with a successor",
       "feature::a",
       "A [2/2] lifecycle: superseded successor=feature::b",
       "",
       {},
       "unknown",
       "unobserved",
       "unobserved",
       "superseded",
       0,
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<gm::Relation> relations;
    // The row holds the kind first, but a relation is built as source, target, kind.
    for (const auto& [kind, to] : c.links) relations.push_back({c.id, to, kind});
    const EntityGraph g = graph_of({feature_entity(c.id, c.description, c.file)}, relations);
    const ft::FeatureTruthReport r = ft::build_feature_truth_report(g, false);
    // Has to stop the row here, because the next line indexes the list.
    ASSERT_EQ(r.features.size(), 1u);
    const ft::FeatureTruthFeature& f = r.features[0];
    EXPECT_EQ(f.declared_state, c.declared);
    EXPECT_EQ(f.observed_state, c.observed);
    EXPECT_EQ(f.reconciled_state, c.reconciled);
    EXPECT_EQ(f.lifecycle, c.lifecycle);
    EXPECT_EQ(f.contradiction_count, c.contradiction);
    EXPECT_EQ(f.stale_evidence_count, c.stale);
    EXPECT_EQ(categories(r), c.findings);
    // High findings alone make a report unclean; the medium contradiction of the [1/3] crate row
    // leaves it clean. Looking at the first entry is enough because rows with a high finding have
    // no other, and the empty() test in front keeps the index from being read on an empty list.
    EXPECT_EQ(r.clean, c.findings.empty() || c.findings[0] != "feature_truth_contradiction/high");
    EXPECT_EQ(r.counts.contradictions, c.contradiction);
    EXPECT_EQ(r.counts.stale_evidence, c.stale);
    for (const auto& finding : r.findings) {
      EXPECT_EQ(finding.feature_id, c.id);
      // The path is that of the feature's own entry, not of the linked evidence: the row linked to
      // a section in design/search.md has no file of its own and expects an empty path.
      EXPECT_EQ(finding.file_path, c.file);
    }
  }
}

// Ids and texts are part of the output, so they are pinned as literals. The id depends on category
// and feature id alone, which the later checks show by changing everything else.
TEST(FeatureTruthReport, FindingTextsAndIds) {
  const EntityGraph g = graph_of({feature_entity("feature::search::hybrid", "Hybrid [3/3]", "design/checklist.md")},
                                 {{"feature::search::hybrid", "doc-section::design/search.md#ranking", kTagged}});
  const ft::FeatureTruthReport r = ft::build_feature_truth_report(g, false);
  ASSERT_EQ(r.findings.size(), 1u);
  // [3/3] says complete while the one link leads to a section, so this is the high contradiction.
  // The path shown is design/checklist.md, where the feature is declared, not design/search.md,
  // where the section is.
  EXPECT_EQ(r.findings[0], (ft::FeatureTruthFinding{"finding-6f315eafc2e9a0af", "high", "feature_truth_contradiction",
                                                    "feature::search::hybrid", "design/checklist.md",
                                                    "declared_state=complete but observed_state=documented",
                                                    "add/repair @feature links, update checklist completion, or "
                                                    "remove stale evidence"}));
  EXPECT_FALSE(r.clean);

  // The shorthand fills in "medium"; its arguments are category, feature id, file, message and
  // remediation.
  const ft::FeatureTruthFinding stale =
      ft::new_medium_feature_truth_finding("stale_feature_evidence", "feature::search::hybrid", "f.md", "m", "fix");
  EXPECT_EQ(stale.id, "finding-b57779668a9669da");
  EXPECT_EQ(stale.severity, "medium");
  // Severity, file, message and remediation all differ from the finding above and the id is still
  // equal. It follows that two findings of one category on one feature would share an id.
  EXPECT_EQ(ft::new_feature_truth_finding("low", "stale_feature_evidence", "feature::search::hybrid", "", "", "").id,
            stale.id);

  // The other texts, raised by one inferred feature in the order contradiction, stale, retired,
  // duplicate.
  const EntityGraph all =
      graph_of({feature_entity("feature::core::x", "X [0/1]", "x.md"),
                feature_entity("feature::retired::y",
                               "Y [inferred:high:tags] tasks=1/3; tag=core::x; evidence_count=1; evidence=e", "y.md")},
               {{"feature::retired::y", "crate::core", kImplemented}});
  // The second feature earns each finding separately: tasks=1/3 with a crate link is a
  // contradiction, tag=core::x repeats the tag of the explicit feature and so makes it both stale
  // and a duplicate, and "retired" stands in its id. The explicit feature is [0/1] without links
  // and raises nothing.
  const ft::FeatureTruthReport rall = ft::build_feature_truth_report(all, false);
  ASSERT_EQ(rall.findings.size(), 4u) << vellix::json::to_pretty(ft::feature_truth_report_to_json_value(rall));
  // Each row is severity, category, message and remediation, in the order the report lists them.
  const std::vector<std::vector<std::string>> want = {
      {"medium", "feature_truth_contradiction", "declared_state=incomplete but observed_state=implemented",
       "add/repair @feature links, update checklist completion, or remove stale evidence"},
      {"medium", "stale_feature_evidence", "inferred feature evidence appears stale or duplicates an explicit feature",
       "promote valid inferred evidence to the checklist or remove the stale tag/evidence"},
      {"medium", "retired_feature_tag", "feature tag namespace indicates retired/deprecated/removed status",
       "move retired features out of active checklists or document the deprecation explicitly"},
      {"medium", "duplicate_inferred_explicit_feature", "inferred feature duplicates an explicit checklist tag",
       "dedupe inferred evidence into the explicit feature record"},
  };
  // The four findings belong to the same feature, so id and path are compared with fixed values
  // instead of being repeated in the table.
  for (size_t i = 0; i < want.size(); ++i) {
    const ft::FeatureTruthFinding& f = rall.findings[i];
    EXPECT_EQ((std::vector<std::string>{f.severity, f.category, f.message, f.remediation}), want[i]);
    EXPECT_EQ(f.feature_id, "feature::retired::y");
    EXPECT_EQ(f.file_path, "y.md");
    // Recomputes the id from its two parts, which ties the report to the shared id function and
    // not to a second way of hashing.
    EXPECT_EQ(f.id, gm::finding_id("feature-truth", {f.category, f.feature_id}));
  }
  // Index 1 because features are sorted by id and "feature::core::x" comes before
  // "feature::retired::y". The count is one, not two: the crate link rules out the
  // documented-without-code reason, so the duplicate tag is the remaining one.
  EXPECT_EQ(rall.features[1].stale_evidence_count, 1u);
  // Four medium findings, one of them a contradiction, still leave the report clean.
  EXPECT_TRUE(rall.clean);
}

TEST(FeatureTruthReport, InferredDuplicatesAndSuggestedFeatures) {
  // Documented and duplicating an explicit tag: stale evidence 2, two findings.
  const EntityGraph g = graph_of(
      {feature_entity("feature::search::hybrid", "Hybrid [1/2]"),
       feature_entity("feature::inferred::hybrid",
                      "Hybrid search [inferred:low:docs] tag=search::hybrid; evidence_count=0; evidence=x"),
       // Suggested features are nowhere: not even their tag counts as explicit.
       feature_entity("feature::core::z", "Z [suggested:checklist] tasks=3/3"),
       feature_entity("feature::inferred::z", "Z [inferred:low:docs] tag=core::z; evidence_count=0; evidence=x")},
      {{"feature::inferred::hybrid", "doc::design/search.md", kTagged}});
  // Four features go in and three come out, since the suggested one is dropped before the rows are
  // made.
  const ft::FeatureTruthReport r = ft::build_feature_truth_report(g, false);
  ASSERT_EQ(r.features.size(), 3u);
  EXPECT_EQ(r.features[0].entity_id, "feature::inferred::hybrid");
  // Two reasons add up: its one link leads to a document and not to code, and its tag
  // search::hybrid is the tag of an explicit feature.
  EXPECT_EQ(r.features[0].stale_evidence_count, 2u);
  EXPECT_EQ(r.features[0].doc_links, std::vector<std::string>{"doc::design/search.md"});
  // Taken from the middle part of [inferred:low:docs].
  EXPECT_EQ(r.features[0].confidence, "low");
  EXPECT_EQ(r.features[1].entity_id, "feature::inferred::z");
  // Its tag core::z is held by the suggested feature alone, so it duplicates nothing, and with
  // evidence_count=0 and no links it has no documentation that could be stale.
  EXPECT_EQ(r.features[1].stale_evidence_count, 0u);
  EXPECT_EQ(r.features[2].entity_id, "feature::search::hybrid");
  // The count of two does not give two stale findings. The feature gets one
  // stale_feature_evidence, whatever the count, and the second reason is told by the duplicate
  // finding.
  EXPECT_EQ(categories(r),
            (std::vector<std::string>{"stale_feature_evidence/medium", "duplicate_inferred_explicit_feature/medium"}));
  // Fields not set below stay zero and are compared too. This also states that nothing is complete
  // or implemented and that there is no contradiction: Hybrid is [1/2] without links.
  ft::FeatureTruthCounts counts;
  counts.features = 3;
  counts.explicit_features = 1;
  counts.inferred_features = 2;
  counts.documented_only_features = 1;
  counts.stale_evidence = 2;
  counts.stale_knowledge_findings = 1;  // the suggested 3/3 without links
  // Each of the three lands here: Hybrid is incomplete and unobserved, and the two inferred
  // features have no declared state, which keeps even the documented one at "planned".
  counts.lifecycle_planned = 3;
  EXPECT_EQ(r.counts, counts);
  // Runs the stale-knowledge scan on the same graph and adds four of its counters, so the number
  // in the report cannot drift from the scan it summarizes.
  EXPECT_EQ(r.counts.stale_knowledge_findings, [&] {
    auto t = vellix::platform::stale_knowledge::scan_stale_knowledge(g, std::nullopt);
    return t.doc_to_removed_symbol + t.dead_rust_example + t.stale_adr_link + t.orphaned_feature_claim;
  }());
}

// Names are compared without regard to case and without the bracketed suffix: "search api" matches
// "Search API [1/1]", and "Catalogued [catalog:core] ..." matches "catalogued". The ids differ on
// purpose in letter case, to fix the sort order.
TEST(FeatureTruthReport, DuplicateNamesOrderAndLinks) {
  const EntityGraph g =
      graph_of({feature_entity("feature::b::search", "search api", "b.md"),
                feature_entity("feature::a", "Search API [1/1]"), feature_entity("feature::B", "Other", "B.md"),
                feature_entity("feature::i", "search api [inferred:high:docs] evidence_count=1; evidence=x"),
                feature_entity("feature::c", "Catalogued [catalog:core] tasks=0/0; tags=x", "c.md"),
                feature_entity("feature::d", "catalogued", "d.md")},
               {{"feature::a", "doc-section::design/search.md#ranking", kTagged},
                {"feature::a", "core::search::rank", kTagged},
                {"feature::a", "crate::core", kImplemented},
                {"feature::a", "core::search::rank", kTagged},
                {"feature::a", "doc::design/search.md", kTagged},
                {"feature::i", "core::search::rank", kTagged},
                {"core::search::rank", "feature::a", kTagged}});
  // Rows are sorted by the bytes of the id, so "feature::B" comes before "feature::a": capital
  // letters have lower codes than small ones.
  const ft::FeatureTruthReport r = ft::build_feature_truth_report(g, false);
  std::vector<std::string> ids;
  for (const auto& f : r.features) ids.push_back(f.entity_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"feature::B", "feature::a", "feature::b::search", "feature::c", "feature::d",
                                           "feature::i"}));
  const ft::FeatureTruthFeature& a = r.features[1];
  // The function is linked twice but listed once. The relation that runs from the function back to
  // the feature adds no entry, as links are followed from the feature outwards.
  EXPECT_EQ(a.code_links, std::vector<std::string>{"core::search::rank"});
  // Sections and whole documents share one list. The section standing first agrees with byte
  // order, because '-' is lower than ':'.
  EXPECT_EQ(a.doc_links, (std::vector<std::string>{"doc-section::design/search.md#ranking", "doc::design/search.md"}));
  // Crates get a list of their own and do not appear among the code links, although either kind
  // makes a feature "implemented".
  EXPECT_EQ(a.crate_links, std::vector<std::string>{"crate::core"});

  // Keys in byte order ("catalogued" before "search api"); per key the row order; the inferred
  // "search api" is not counted.
  ASSERT_EQ(r.findings.size(), 4u) << vellix::json::to_pretty(ft::feature_truth_report_to_json_value(r));
  // Each row is feature id, file and message. The message quotes the lower-case key on which the
  // names were grouped, not the spelling of either feature, so both members of a group carry the
  // same text.
  const std::vector<std::vector<std::string>> want = {
      {"feature::c", "c.md", "feature display name `catalogued` appears in 2 feature records"},
      {"feature::d", "d.md", "feature display name `catalogued` appears in 2 feature records"},
      {"feature::a", "", "feature display name `search api` appears in 2 feature records"},
      {"feature::b::search", "b.md", "feature display name `search api` appears in 2 feature records"},
  };
  // Every member of a group gets a finding, the first one included, so two pairs give four
  // findings.
  for (size_t i = 0; i < want.size(); ++i) {
    const ft::FeatureTruthFinding& f = r.findings[i];
    EXPECT_EQ((std::vector<std::string>{f.feature_id, f.file_path, f.message}), want[i]);
    EXPECT_EQ(f.severity, "low");
    EXPECT_EQ(f.category, "duplicate_feature_name");
    EXPECT_EQ(f.remediation, "merge duplicate checklist entries or make feature names more specific");
  }
  // Low findings do not count against clean, and "feature::a" raises no contradiction because its
  // [1/1] is backed by code.
  EXPECT_TRUE(r.clean);
  // Six features less the inferred one. The feature with the catalog suffix counts as explicit.
  EXPECT_EQ(r.counts.explicit_features, 5u);
}

// The feature is complete without evidence and so gives a high finding, the case in which strict
// could be expected to matter. Acting on the flag is left to whoever reads the report.
TEST(FeatureTruthReport, StrictIsOnlyRecorded) {
  const EntityGraph g = graph_of({feature_entity("feature::a", "A [3/3]")});
  ft::FeatureTruthReport lax = ft::build_feature_truth_report(g, false);
  ft::FeatureTruthReport strict = ft::build_feature_truth_report(g, true);
  EXPECT_TRUE(strict.strict);
  EXPECT_FALSE(lax.strict);
  EXPECT_FALSE(strict.clean);
  EXPECT_FALSE(lax.clean);
  EXPECT_EQ(strict.findings, lax.findings);
  // With the flag made equal, comparing the whole reports proves that no other field depends on
  // it.
  strict.strict = false;
  EXPECT_EQ(strict, lax);
  // A caller that drops the high finding recomputes clean by the same rule.
  EXPECT_TRUE(ft::feature_truth_findings_clean({}));
  // The list holds the high contradiction of [3/3] without links, so the shared rule gives the
  // same answer as the clean field above.
  EXPECT_FALSE(ft::feature_truth_findings_clean(lax.findings));
}

// Covers a feature with a successor and one without, because the set of keys depends on it, and an
// explicit and an inferred one, because the value of confidence does.
TEST(FeatureTruthReport, FeatureJsonKeys) {
  const EntityGraph g =
      graph_of({feature_entity("feature::a", "A <!-- lifecycle: superseded successor=feature::b -->"),
                feature_entity("feature::i", "I [inferred:medium:docs+tags] evidence_count=2; evidence=x")});
  const ft::FeatureTruthReport r = ft::build_feature_truth_report(g, false);
  ASSERT_EQ(r.features.size(), 2u);
  // Collects the keys in the order they are written. They are copied into strings because the
  // value that holds them ends with the lambda.
  auto keys = [](const ft::FeatureTruthFeature& f) {
    const vellix::json::Value v = ft::feature_truth_feature_to_json_value(f);
    std::vector<std::string> out;
    for (const auto& m : v.as_object()) out.emplace_back(m.key);
    return out;
  };
  // The keys both features begin with. Order matters here, as the vectors are compared element by
  // element.
  const std::vector<std::string> base = {
      "entity_id",        "tag",       "display_name", "source",    "declared_state", "observed_state",
      "reconciled_state", "lifecycle", "code_links",   "doc_links", "crate_links",    "evidence_sources"};
  std::vector<std::string> with_successor = base;
  // The successor key is present just when there is a successor, and it stands between the
  // evidence sources and the confidence, not at the end.
  with_successor.insert(with_successor.end(),
                        {"successor_feature", "confidence", "contradiction_count", "stale_evidence_count"});
  std::vector<std::string> without = base;
  without.insert(without.end(), {"confidence", "contradiction_count", "stale_evidence_count"});
  // Index 0 is "feature::a", the one with the marker, by id order.
  EXPECT_EQ(keys(r.features[0]), with_successor);
  EXPECT_EQ(keys(r.features[1]), without);

  const vellix::json::Value a = ft::feature_truth_feature_to_json_value(r.features[0]);
  // The closing --> of the comment is not part of the value.
  EXPECT_EQ(*a.find("successor_feature"), vellix::json::Value("feature::b"));
  // Unlike the successor, a confidence that does not exist is written as null, so readers can rely
  // on the key.
  EXPECT_TRUE(a.find("confidence")->is_null());
  const vellix::json::Value i = ft::feature_truth_feature_to_json_value(r.features[1]);
  EXPECT_EQ(*i.find("confidence"), vellix::json::Value("medium"));
  // The last part of [inferred:medium:docs+tags] is split at the plus sign into two sources.
  EXPECT_EQ(*i.find("evidence_sources"), vellix::json::Value(vellix::json::Array{"docs", "tags"}));

  // The written report reads back to itself.
  auto back = ft::deserialize_feature_truth_report_from_json_value(ft::feature_truth_report_to_json_value(r));
  // Stops before the result is dereferenced and shows the reader's message when parsing fails.
  ASSERT_TRUE(back.ok()) << back.error().message;
  // Whole equality covers the awkward values together: an absent successor, a null confidence and
  // the stale finding raised by the inferred feature, which has evidence_count=2 and no code.
  EXPECT_EQ(*back, r);
}

}  // namespace feature_truth_report_test
