// Typed links: the relation vocabulary, the two link maps, finishing a list, and the counts.
#include "vellix_core/corpus/links.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/record_test_util.hpp"

namespace vellix::doc_tree {
namespace {

using graph::model::RelationKind;

// The label is set after `make`, which takes only a kind and a target. Left out, it stays absent,
// which is not the same as an empty label.
DocTreeLink link(std::string kind, std::string target, std::optional<std::string> label = std::nullopt) {
  DocTreeLink l = DocTreeLink::make(kind, target);
  l.label = std::move(label);
  return l;
}

// Flattens each link to "kind target", with " [label]" added only when a label is present, so one
// comparison checks both content and order. Provenance is left out and has to be checked
// separately.
std::vector<std::string> names(const std::vector<DocTreeLink>& links) {
  std::vector<std::string> out;
  for (const auto& l : links) out.push_back(l.kind + " " + l.target + (l.label ? " [" + *l.label + "]" : ""));
  return out;
}

// Walks the whole list of relation kinds, so a kind added without a pair of link words changes the
// count below. No word that a relation gives may have rank 7.
TEST(DocTreeLinks, Vocabulary) {
  size_t without = 0;
  for (RelationKind k : graph::model::all_relation_kinds()) {
    auto kinds = relation_link_kinds(k);
    if (!kinds) {
      ++without;
      continue;
    }
    EXPECT_NE(link_kind_rank(kinds->forward), 7);
    EXPECT_NE(link_kind_rank(kinds->backward), 7);
  }
  // The total and the four named kinds work together: if exactly four lack link words and these
  // are the four, every other listed kind has a pair.
  EXPECT_EQ(without, 4u);
  for (RelationKind k : {RelationKind::FileDefines, RelationKind::ModuleContains, RelationKind::EnumContains,
                         RelationKind::DocumentContains})
    EXPECT_FALSE(relation_link_kinds(k));
  // The backward word can't be worked out from the forward one ("linked_entity" pairs with
  // "feature"), so each pair is spelled out. Swapping the two would reverse the meaning of a link.
  struct Row {
    RelationKind kind;
    std::string_view forward, backward;
  } rows[] = {
      {RelationKind::CrateDependsOn, "depends_on_crate", "dependent_crate"},
      {RelationKind::CallsEndpoint, "calls_endpoint", "called_by"},
      {RelationKind::FeatureImplementedBy, "implemented_by", "implements_feature"},
      {RelationKind::FeatureTaggedBy, "linked_entity", "feature"},
      {RelationKind::DocumentDescribesFeature, "describes_feature", "documented_by"},
      {RelationKind::DocumentReferencesAdr, "references_adr", "referenced_by_doc"},
      {RelationKind::DocumentContainsExample, "contains_example", "example_in"},
  };
  for (const auto& r : rows) {
    auto kinds = relation_link_kinds(r.kind);
    ASSERT_TRUE(kinds);
    EXPECT_EQ(kinds->forward, r.forward);
    EXPECT_EQ(kinds->backward, r.backward);
  }
  // A lower rank wins a place when a list is capped. Matching is exact: "tests" has rank 0, while
  // "Tests" and the empty string get 10, the same as "cites_contract".
  struct Rank {
    std::string_view kind;
    uint8_t rank;
  } ranks[] = {{"tests", 0},
               {"dispatched_by", 1},
               {"feature", 2},
               {"documented_by_clause", 3},
               {"handled_by", 4},
               {"field_used_by", 5},
               {"implemented_by_clause", 6},
               {"used_by", 8},
               {"dependent_crate", 9},
               {"cites_contract", 10},
               {"Tests", 10},
               {"", 10}};
  for (const auto& r : ranks) EXPECT_EQ(link_kind_rank(r.kind), r.rank) << r.kind;
}

// A link needs a source, a kind and a target; if one is empty, the add does nothing and reports no
// error.
TEST(DocTreeLinks, MapsSkipEmptyParts) {
  graph::model::RelationProvenance p{"rust", "src/a.rs", 7, "high", true, "why"};
  EntityLinkMap map;
  add_link(map, "", "uses", "b", std::nullopt);
  add_link(map, "a", "", "b", std::nullopt);
  add_link(map, "a", "uses", "", std::nullopt);
  EXPECT_TRUE(map.begin() == map.end());
  add_link(map, "a", "uses", "b", p);
  add_link(map, "a", "uses", "b", std::nullopt);  // repeats stay until finished
  const std::vector<DocTreeLink> a = map.links("a");
  ASSERT_EQ(a.size(), 2u);
  // The link keeps five of the six provenance values; the `true` is not carried over.
  EXPECT_EQ(a[0].provenance, (DocTreeLinkProvenance{"rust", "src/a.rs", 7, "high", "why"}));
  EXPECT_FALSE(a[1].provenance);
  // The free function must agree with the map's own lookup, and an unknown key gives an empty
  // list.
  EXPECT_EQ(links_for_key(map, "a"), a);
  EXPECT_TRUE(links_for_key(map, "zz").empty());

  FileFeatureLinkMap files;
  add_file_link(files, "src/a.rs", 1, 2, DocTreeLink::make("feature", ""));
  add_file_link(files, "", 1, 2, DocTreeLink::make("feature", "feature::x"));
  // An empty map, not just an empty list, shows that a refused link leaves no entry behind for its
  // path.
  EXPECT_TRUE(files.empty());
  add_file_link(files, "src/a.rs", 3, 4, DocTreeLink::make("feature", "feature::x"));
  ASSERT_EQ(files.at("src/a.rs").size(), 1u);
  EXPECT_EQ(files.at("src/a.rs")[0].start_line, 3u);
}

TEST(DocTreeLinks, FinishOrdersDeduplicatesAndCaps) {
  // 30 "uses" and one "tests": the "tests" link and the 23 smallest "uses" targets stay.
  std::vector<DocTreeLink> many;
  // Added in descending order, so keeping the first ones seen would fail. The two-digit padding
  // makes text order match number order ("t02" before "t10").
  for (int i = 29; i >= 0; --i) many.push_back(link("uses", fmt::format("t{:02}", i)));
  many.push_back(link("tests", "z"));
  auto kept = finish_link_list(many);
  ASSERT_EQ(kept.size(), 24u);
  EXPECT_EQ(kept[0].kind, "tests");
  EXPECT_EQ(kept[1].target, "t00");
  EXPECT_EQ(kept[23].target, "t22");

  // 24 of rank 10 and one of rank 0: the largest rank-10 link goes.
  std::vector<DocTreeLink> tens;
  // These come first both in the input and in the final order, so "tested_by" survives only if the
  // cap picks by rank before the final sort. Of 25 links, c23 goes, leaving c00 to c22 and c23's
  // place to "tested_by".
  for (int i = 0; i < 24; ++i) tens.push_back(link("cited_by", fmt::format("c{:02}", i)));
  tens.push_back(link("tested_by", "t"));
  kept = finish_link_list(tens);
  ASSERT_EQ(kept.size(), 24u);
  EXPECT_EQ(kept.back().kind, "tested_by");  // final order: by kind ("cited_by" < "tested_by")
  EXPECT_EQ(kept[22].target, "c22");

  // Equal links: the first stays with its provenance; an absent label sorts first.
  DocTreeLink first = link("uses", "b").with_provenance({"one", "", 1, "high", std::nullopt});
  // Differs from `first` only in provenance, which does not count when links are compared for
  // duplicates.
  DocTreeLink second = link("uses", "b").with_provenance({"two", "", 2, "low", std::nullopt});
  // Four links go in and three come out: the label is part of a link's identity, so "lbl" survives
  // beside the unlabelled link, and sorts after it despite coming first here.
  kept = finish_link_list({link("uses", "b", "lbl"), first, second, link("calls", "a")});
  EXPECT_EQ(names(kept), (std::vector<std::string>{"calls a", "uses b", "uses b [lbl]"}));
  EXPECT_EQ(kept[1].provenance->analyzer, "one");
  EXPECT_TRUE(finish_link_list({}).empty());
}

// The text form is pinned exactly: key order, two-space indent and no newline at the end. A JSON
// string in place of an object must give an error that names the struct, not zeroed counts.
TEST(DocTreeLinks, StatsForms) {
  EXPECT_EQ(doc_tree_stats_to_json_string(DocTreeStats{}),
            "{\n  \"code_nodes\": 0,\n  \"feature_nodes\": 0,\n  \"doc_nodes\": 0\n}");
  auto bad = deserialize_doc_tree_stats_from_json_value(json::Value("x"));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("struct DocTreeStats"), std::string::npos) << bad.error().message;
}

}  // namespace
}  // namespace vellix::doc_tree
