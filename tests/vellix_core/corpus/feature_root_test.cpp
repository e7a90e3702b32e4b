// The feature root: groups, phases, states, text lines and link-list pages.
#include "vellix_core/corpus/feature_root.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "vellix_core/corpus/corpus_support.hpp"

namespace vellix::doc_tree {
namespace {

using namespace corpus_testing;
using vellix::testing::TempDir;

// Builds the feature tree from small in-memory graphs and checks its grouping, metadata, text and
// pages. Features are added by id and description, and markers in the description such as "[1/2]"
// or "[inferred:low:docs]" decide progress, source and confidence. The tests then look up nodes by
// title or compare an outline of the whole tree. Relations in the graph supply the crates, code
// and documents of a feature, and these in turn feed its reconciled state, which also has a table
// of its own. The final test takes the low-confidence switch from a configuration file.
Entity feature(std::string id, std::string description) {
  return entity(std::move(id), EntityKind::Feature, "", 0, std::nullopt, std::move(description));
}

// The link map starts empty and is dropped; the statistics start from zero on each call, so counts
// of two calls do not add up.
IndexNode root_of(const graph::EntityGraph& g, bool include_low = true, DocTreeStats* out = nullptr) {
  EntityLinkMap links;
  DocTreeStats stats;
  IndexNode r = build_feature_root(g, include_low, links, stats);
  if (out) *out = stats;
  return r;
}

// The outline works on a list of nodes, so the root is wrapped in one and its own title becomes
// the first line.
std::string tree(const IndexNode& r) {
  std::vector<IndexNode> top{r};
  return outline(top);
}

TEST(FeatureRoot, EmptyGraphGivesChildlessRoot) {
  graph::EntityGraph g;
  DocTreeStats stats;
  IndexNode r = root_of(g, true, &stats);
  EXPECT_EQ(r.title, "Features");
  EXPECT_EQ(r.summary, "Feature status, tags, implementing crates, and linked code/docs");
  EXPECT_EQ(meta(r, "chunk_role"), "feature_root");
  EXPECT_TRUE(r.nodes.empty());
  // The root itself is not counted.
  EXPECT_EQ(stats.feature_nodes, 0u);
}

// Explicit features are grouped by the part of the tag before the first "::", or the whole tag if
// there is none, as with "solo". The groups come out sorted by name, not in the order added, while
// confidence groups run from high to low.
TEST(FeatureRoot, GroupsByPhaseAndConfidence) {
  graph::EntityGraph g;
  add(g, feature("feature::phase-2::zeta", "Zeta [1/2]"));
  add(g, feature("feature::phase-1::alpha", "Alpha"));
  add(g, feature("feature::solo", "No separator"));
  add(g, feature("feature::x::low", "Low one [inferred:low:docs]"));
  add(g, feature("feature::x::high", "High one [inferred:high:docs]"));
  add(g, feature("feature::inferred::mid::part", "Mid [inferred:medium:paths]"));
  add(g, feature("feature::capital", "Capital [inferred:Low:docs]"));  // not an inferred annotation
  DocTreeStats stats;
  IndexNode r = root_of(g, true, &stats);
  EXPECT_EQ(tree(r),
            "Features\n"
            "  Explicit\n"
            "    Phase capital\n"
            "      capital\n"
            "    Phase phase-1\n"
            "      phase-1::alpha\n"
            "    Phase phase-2\n"
            "      phase-2::zeta\n"
            "    Phase solo\n"
            "      solo\n"
            "  Inferred\n"
            "    High Confidence\n"
            "      x::high\n"
            "    Medium Confidence\n"
            "      inferred::mid::part\n"
            "    Low Confidence\n"
            "      x::low\n");
  // 4 phase groups + 4 features, 3 confidence groups + 3 features, and the two source groups.
  EXPECT_EQ(stats.feature_nodes, 16u);
  // The summary counts groups, not features; here each phase holds one feature, so both would be
  // 4.
  EXPECT_EQ(r.nodes[0].summary, "4 explicit phase groups");
  EXPECT_EQ(r.nodes[1].summary, "3 confidence groups");
  EXPECT_EQ(r.nodes[1].nodes[0].summary, "1 inferred features");
  EXPECT_EQ(meta(r.nodes[1].nodes[0], "feature_confidence_group"), "High Confidence");
  const IndexNode* mid = find_titled(r.nodes, "inferred::mid::part");
  ASSERT_TRUE(mid);
  EXPECT_EQ(meta(*mid, "feature_phase"), "mid");  // the middle of a three-part inferred tag

  // The switch drops low-confidence inferred features.
  EXPECT_EQ(find_titled(root_of(g, false).nodes, "x::low"), nullptr);
}

// A source without features gets no empty group, so the surviving group is the first child.
TEST(FeatureRoot, OnlyOneSourceGivesOneGroup) {
  graph::EntityGraph inferred;
  add(inferred, feature("feature::single", "One [inferred:high:docs]"));
  IndexNode r = root_of(inferred);
  ASSERT_EQ(r.nodes.size(), 1u);
  EXPECT_EQ(r.nodes[0].title, "Inferred");
  // An inferred tag without "::" takes the fixed phase "inferred"; an explicit one would be its
  // own phase.
  EXPECT_EQ(meta(r.nodes[0].nodes[0].nodes[0], "feature_phase"), "inferred");  // a tag without "::"
  graph::EntityGraph explicit_only;
  add(explicit_only, feature("feature::a::b", "AB"));
  r = root_of(explicit_only);
  ASSERT_EQ(r.nodes.size(), 1u);
  EXPECT_EQ(r.nodes[0].title, "Explicit");
}

// The least a feature can have: no description, progress marker or relation. Its node must still
// carry the full set of states and counts, so that readers of the metadata meet "unknown" or "0"
// and not a gap.
TEST(FeatureRoot, UnobservedFeatureTextAndStates) {
  graph::EntityGraph g;
  add(g, feature("feature::a::none", ""));
  IndexNode r = root_of(g);
  const IndexNode* f = find_titled(r.nodes, "a::none");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->source_path, "");  // always present
  EXPECT_EQ(f->line_num, 1u);
  EXPECT_EQ(f->end_line, 1u);
  EXPECT_FALSE(f->summary);
  // Empty lists make no pages, though the text below still names each of them with "none".
  EXPECT_TRUE(f->nodes.empty());
  EXPECT_EQ(meta(*f, "feature_state"), "unknown");
  EXPECT_EQ(meta(*f, "feature_observed_state"), "unobserved");
  EXPECT_EQ(meta(*f, "feature_reconciled_state"), "unknown");
  EXPECT_EQ(meta(*f, "feature_contradiction_count"), "0");
  EXPECT_EQ(meta(*f, "feature_evidence_count"), "0");
  EXPECT_EQ(meta(*f, "feature_confidence"), "<none>");
  EXPECT_EQ(meta(*f, "feature_tag"), "a::none");
  // Compared as a whole, since the order of the lines and the "0/0" of a feature without a
  // progress marker are part of the format.
  EXPECT_EQ(*f->text,
            "Feature: \n"
            "Source: explicit\n"
            "Tag: a::none\n"
            "Phase: a\n"
            "Completion: 0/0\n"
            "State: unknown\n"
            "Observed state: unobserved\n"
            "Reconciled state: unknown\n"
            "Contradictions: 0\n"
            "Stale evidence: 0\n"
            "Crates: none\n"
            "Linked code: none\n"
            "Linked docs: none\n");
}

TEST(FeatureRoot, RelationsFillPagesAndProgressMayExceedHundred) {
  graph::EntityGraph g;
  // Three of two done is 150 percent; the figure is not capped, and the state counts as complete.
  add(g, feature("feature::a::over", "Over [3/2]"));
  add(g, entity("crate::one", EntityKind::Crate));
  add(g, entity("code::fn", EntityKind::Function));
  add(g, entity("doc::d.md", EntityKind::DesignDoc));
  add(g, entity("doc::other", EntityKind::DesignDoc));
  relate(g, "feature::a::over", "crate::one", RelationKind::FeatureImplementedBy);
  relate(g, "feature::a::over", "code::fn", RelationKind::FeatureTaggedBy);
  // The same relation twice, yet the page below must list the function once.
  relate(g, "feature::a::over", "code::fn", RelationKind::FeatureTaggedBy);
  // The kind of the target decides the page: this relation is the same as the one to the function,
  // but a design document goes to the linked docs.
  relate(g, "feature::a::over", "doc::d.md", RelationKind::FeatureTaggedBy);
  // Here the document is the source of the relation and the feature its target; both directions
  // must end up in one list.
  relate(g, "doc::other", "feature::a::over", RelationKind::DocumentDescribes);
  relate(g, "doc::other", "feature::a::over", RelationKind::DocumentDescribesFeature);  // unused here
  IndexNode r = root_of(g);
  const IndexNode* f = find_titled(r.nodes, "a::over");
  ASSERT_TRUE(f);
  EXPECT_EQ(meta(*f, "feature_progress_percent"), "150");
  EXPECT_EQ(meta(*f, "feature_state"), "complete");
  EXPECT_EQ(meta(*f, "feature_reconciled_state"), "verified_complete");
  ASSERT_EQ(f->nodes.size(), 3u);
  EXPECT_EQ(f->nodes[0].title, "Crates");
  EXPECT_EQ(f->nodes[1].title, "Linked Code");
  EXPECT_EQ(f->nodes[1].summary, "1 item(s)");
  EXPECT_EQ(f->nodes[1].text, "code::fn");
  EXPECT_EQ(meta(f->nodes[1], "link_kind"), "linked_entity");
  EXPECT_EQ(f->nodes[2].title, "Linked Docs");
  // Sorted by id, one document from each direction.
  EXPECT_EQ(f->nodes[2].text, "doc::d.md\ndoc::other");
  EXPECT_NE(f->text->find("Linked code: code::fn\nLinked docs: doc::d.md, doc::other\n"), std::string::npos);
}

// Done over total says what is declared, the counts say what is found. A declared total that is
// met needs a crate or code to be verified; evidence alone does not do it. Without code, documents
// or evidence give "documented_without_code", even if nothing is declared, as 0/0 with three
// pieces of evidence shows.
TEST(ReconciledFeatureState, Table) {
  struct Case {
    uint64_t done, total, evidence;
    size_t impl, code, docs;
    std::string_view state;
  };
  const Case cases[] = {
      {2, 2, 0, 1, 0, 0, "verified_complete"},
      {2, 2, 1, 0, 0, 0, "declared_complete_without_code"},
      {2, 2, 0, 0, 0, 0, "declared_complete_without_code"},
      {1, 2, 0, 0, 1, 0, "implemented_but_declared_incomplete"},
      {1, 2, 0, 0, 0, 1, "documented_without_code"},
      {1, 2, 0, 0, 0, 0, "incomplete"},
      {0, 0, 0, 1, 0, 0, "observed_without_declared_state"},
      {0, 0, 3, 0, 0, 0, "documented_without_code"},
      {0, 0, 0, 0, 0, 0, "unknown"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reconciled_feature_state(c.done, c.total, c.evidence, c.impl, c.code, c.docs), c.state)
        << c.done << "/" << c.total;
}

TEST(FeatureRoot, ConfigSwitchIsReadFromVellixToml) {
  TempDir w;
  w.write("vellix.toml", "[features.inference]\ninclude_low_confidence_in_doc_tree = false\n");
  graph::EntityGraph g;
  add(g, feature("feature::x::low", "Low one [inferred:low:docs]"));
  EntityLinkMap links;
  DocTreeStats stats;
  // The low feature is the sole one, so dropping it must take its confidence group and the
  // "Inferred" group along and leave the root without children.
  EXPECT_TRUE(build_feature_root(g, w.path(), links, stats).nodes.empty());
  TempDir defaults;
  // A folder without a configuration file keeps low-confidence features, so one group is left.
  EXPECT_EQ(build_feature_root(g, defaults.path(), links, stats).nodes.size(), 1u);
}

}  // namespace
}  // namespace vellix::doc_tree
