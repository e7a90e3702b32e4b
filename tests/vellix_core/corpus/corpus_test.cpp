// The corpus assembly: header, roots, relation and file feature links, the tag scan, the
// resolution of link targets and the one pass that gives ids and link targets.
#include "vellix_core/corpus/corpus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "base/hash.hpp"
#include "base/os/env.hpp"
#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/analyze/workspace_ignore.hpp"
#include "vellix_core/corpus/code_root.hpp"
#include "vellix_core/corpus/corpus_support.hpp"
#include "vellix_core/corpus/declaration_prepass.hpp"
#include "vellix_core/registries/feature_catalog.hpp"

namespace vellix::doc_tree {
namespace {

using namespace corpus_testing;
using vellix::testing::TempDir;

TEST(BuildCorpus, GuideOnlyWorkspaceGivesOneDocumentationRoot) {
  TempDir w;
  w.write("docs/guide.md", "# Guide\nalpha\nbeta\ngamma\n## Next\ndelta\n");
  graph::EntityGraph g;
  auto [doc, stats] = build_corpus(g, w.path(), test_tag_rules());

  EXPECT_EQ(doc.doc_id, "vellix-corpus");
  EXPECT_EQ(doc.doc_name, "Vellix corpus");
  EXPECT_EQ(doc.kind, DocTreeCorpusKind::Corpus);
  EXPECT_EQ(doc.source_path, ".");
  EXPECT_EQ(doc.doc_description,
            "Hierarchical DocTree corpus generated from vellix code entities and root/docs/design markdown.");
  ASSERT_EQ(doc.structure.size(), 1u);
  EXPECT_EQ(doc.structure[0].title, "Documentation");
  EXPECT_EQ(stats, (DocTreeStats{0, 0, 3}));

  auto nodes = doc.preorder_nodes();
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0]->node_id, "node-ae2b51f0017c84bb");
  const IndexNode& file = *nodes[1];
  EXPECT_EQ(file.node_id, "node-12e86734558a0c09");
  EXPECT_EQ(file.title, "docs/guide.md");
  EXPECT_EQ(file.line_num, 1u);
  EXPECT_EQ(file.end_line, 6u);
  EXPECT_EQ(file.summary, "guide");
  EXPECT_EQ(meta(file, "entity_id"), "doc::docs/guide.md");
  const IndexNode& guide = *nodes[2];
  EXPECT_EQ(guide.node_id, "node-11469c300f8e3f2b");
  EXPECT_EQ(guide.title, "Guide");
  EXPECT_EQ(guide.line_num, 1u);
  EXPECT_EQ(guide.end_line, 4u);
  EXPECT_EQ(guide.summary, "alpha");
  EXPECT_EQ(meta(guide, "entity_id"), "doc-section::docs/guide.md#node-11469c300f8e3f2b");
  EXPECT_EQ(meta(guide, "doc_depth"), "1");
  const IndexNode& next = *nodes[3];
  EXPECT_EQ(next.node_id, "node-9ccf4a771f4e9dc0");
  EXPECT_EQ(next.title, "Next");
  EXPECT_EQ(meta(next, "doc_depth"), "2");
  EXPECT_EQ(meta(next, "doc_parent_section_id"), meta(guide, "entity_id"));
}

TEST(BuildCorpus, EmptyWorkspaceGivesEmptyStructure) {
  TempDir w;
  graph::EntityGraph g;
  auto [doc, stats] = build_corpus(g, w.path(), test_tag_rules());
  EXPECT_TRUE(doc.structure.empty());
  EXPECT_EQ(stats, DocTreeStats{});
}

// All links of the document with their holder's title.
struct SeenLink {
  std::string holder;
  DocTreeLink link;
};
std::vector<SeenLink> all_links(const DocTreeDocument& doc) {
  std::vector<SeenLink> out;
  for (const IndexNode* n : doc.preorder_nodes())
    for (const DocTreeLink& l : n->links) out.push_back({n->title, l});
  return out;
}
const DocTreeLink* link_of(const IndexNode& n, std::string_view kind, std::string_view target) {
  for (const DocTreeLink& l : n.links)
    if (l.kind == kind && l.target == target) return &l;
  return nullptr;
}

TEST(BuildCorpus, RelationsGiveLinksAtBothEndsAndResolve) {
  TempDir w;
  w.write("crates/app/src/lib.rs", "fn a() {}\nfn b() {}\nfn c() {}\n");
  graph::EntityGraph g;
  add(g, entity("app::a", EntityKind::Function, "crates/app/src/lib.rs", 1, 1));
  add(g, entity("app::b", EntityKind::Function, "crates/app/src/lib.rs", 2, 2));
  add(g, entity("app::c", EntityKind::Function, "crates/app/src/lib.rs", 3, 3));
  add(g, entity("feature::core::login", EntityKind::Feature, "", 0, std::nullopt, "Login [1/2]"));
  relate(g, "app::a", "app::b", RelationKind::Calls);
  relate(g, "app::a", "app::b", RelationKind::Calls);  // a duplicate gives one link at each end
  relate(g, "app::a", "app::c", RelationKind::CallsEndpoint);
  relate(g, "feature::core::login", "app::c", RelationKind::FeatureImplementedBy);
  relate(g, "feature::core::login", "app::b", RelationKind::FeatureTaggedBy);
  relate(g, "app::a", "app::c", RelationKind::ModuleContains);  // no links

  auto [doc, stats] = build_corpus(g, w.path(), test_tag_rules());
  ASSERT_EQ(doc.structure.size(), 2u);
  EXPECT_EQ(doc.structure[0].title, "Code");
  EXPECT_EQ(doc.structure[1].title, "Features");

  const IndexNode* a = find_titled(doc.structure, "app::a");
  const IndexNode* b = find_titled(doc.structure, "app::b");
  const IndexNode* c = find_titled(doc.structure, "app::c");
  const IndexNode* f = find_titled(doc.structure, "core::login");
  ASSERT_TRUE(a && b && c && f);

  const DocTreeLink* calls = link_of(*a, "calls", "app::b");
  ASSERT_TRUE(calls);
  EXPECT_EQ(calls->target_node_id, b->node_id);
  ASSERT_TRUE(calls->provenance);
  EXPECT_FALSE(calls->provenance->analyzer.empty());
  int called_by = 0;
  for (const DocTreeLink& l : b->links) called_by += l.kind == "called_by" && l.target == "app::a";
  EXPECT_EQ(called_by, 1);
  EXPECT_TRUE(link_of(*c, "called_by", "app::a"));
  EXPECT_TRUE(link_of(*c, "implements_feature", "feature::core::login"));
  const DocTreeLink* impl = link_of(*f, "implemented_by", "app::c");
  ASSERT_TRUE(impl);
  EXPECT_EQ(impl->target_node_id, c->node_id);
  EXPECT_TRUE(link_of(*f, "linked_entity", "app::b"));
  const DocTreeLink* back = link_of(*b, "feature", "feature::core::login");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->target_node_id, f->node_id);  // through the feature node's entity_id
  for (const SeenLink& s : all_links(doc)) EXPECT_NE(s.link.kind, "contains") << s.holder;
  EXPECT_GT(stats.code_nodes, 0u);
  EXPECT_GT(stats.feature_nodes, 0u);
}

// Every key's list is what making its links one by one, in edge order at both ends, and
// finishing the list gives: ordered by rank, cut at the cap, a repeat keeping the provenance of
// its first edge. Here a hub calls more callees than the cap; `x1` and `x2` are each called by the
// hub through two relation kinds that give the same link, in opposite orders.
TEST(BuildCorpus, LinkListsAreTheOneByOneListsFinished) {
  TempDir w;
  std::string lib;
  graph::EntityGraph g;
  add(g, entity("app::hub", EntityKind::Function, "crates/app/src/lib.rs", 1, 1));
  lib += "fn hub() {}\n";
  for (int i = 0; i < 30; ++i) {
    const std::string name = "c" + std::to_string(i);
    add(g, entity("app::" + name, EntityKind::Function, "crates/app/src/lib.rs", static_cast<uint64_t>(i) + 2));
    lib += "fn " + name + "() {}\n";
  }
  add(g, entity("app::x1", EntityKind::Function, "crates/app/src/other.rs", 1));
  add(g, entity("app::x2", EntityKind::Function, "crates/app/src/other.rs", 2));
  add(g, entity("app::loop", EntityKind::Function, "crates/app/src/other.rs", 3));
  w.write("crates/app/src/lib.rs", lib);
  w.write("crates/app/src/other.rs", "fn x1() {}\nfn x2() {}\nfn loop() {}\n");
  for (int i = 29; i >= 0; --i) relate(g, "app::hub", "app::c" + std::to_string(i), RelationKind::Calls);
  relate(g, "app::hub", "app::x1", RelationKind::Calls);
  relate(g, "app::hub", "app::x1", RelationKind::CallsEndpoint);
  relate(g, "app::hub", "app::x2", RelationKind::CallsEndpoint);
  relate(g, "app::hub", "app::x2", RelationKind::Calls);
  relate(g, "app::x2", "app::loop", RelationKind::Calls);
  relate(g, "app::c3", "app::hub", RelationKind::Uses);
  relate(g, "app::c4", "app::hub", RelationKind::Tests);

  EntityLinkMap expected;
  for (graph::EdgeIndex e = 0; e < g.edge_count(); ++e) {
    const auto edge = g.edge(e);
    const auto kinds = relation_link_kinds(edge.kind);
    if (!kinds) continue;
    const auto provenance = g.edge_provenance(e);
    add_link(expected, g.entity(edge.source).id, kinds->forward, g.entity(edge.target).id, provenance);
    add_link(expected, g.entity(edge.target).id, kinds->backward, g.entity(edge.source).id, provenance);
  }
  auto [doc, stats] = build_corpus(g, w.path(), test_tag_rules());
  for (auto& [key, list] : expected) {
    SCOPED_TRACE(key);
    const IndexNode* node = find_titled(doc.structure, key);
    ASSERT_TRUE(node);
    std::vector<DocTreeLink> got = node->links;
    for (DocTreeLink& l : got) l.target_node_id.reset();
    EXPECT_EQ(got, finish_link_list(list));
  }
  const IndexNode* hub = find_titled(doc.structure, "app::hub");
  ASSERT_TRUE(hub);
  EXPECT_EQ(hub->links.size(), kMaxLinksPerKey);
  EXPECT_TRUE(link_of(*hub, "tested_by", "app::c4"));
}

// The relation links are held as the edges they come from and made on demand: every shape of
// provenance an edge can have (the kind's default, one kept with or without a detail, the legacy
// one) gives the link the one-by-one list holds, and a file's digest over the held links is its
// digest over those lists, so that a memo key stands for the links a built node would show.
// The links of every edge added key by key, each key's list then finished.
EntityLinkMap one_by_one_finished_links(const graph::EntityGraph& g) {
  EntityLinkMap one_by_one;
  for (graph::EdgeIndex e = 0; e < g.edge_count(); ++e) {
    const auto edge = g.edge(e);
    const auto kinds = relation_link_kinds(edge.kind);
    if (!kinds) continue;
    const auto provenance = g.edge_provenance(e);
    add_link(one_by_one, g.entity(edge.source).id, kinds->forward, g.entity(edge.target).id, provenance);
    add_link(one_by_one, g.entity(edge.target).id, kinds->backward, g.entity(edge.source).id, provenance);
  }
  EntityLinkMap finished;
  for (const auto& [key, list] : one_by_one)
    for (DocTreeLink& l : finish_link_list(list)) finished.append(key, std::move(l));
  return finished;
}

TEST(RelationLinks, HeldLinksAreTheOneByOneLinksAndDigestAlike) {
  using graph::model::RelationProvenance;
  struct Case {
    const char* name;
    std::optional<RelationProvenance> provenance;
  };
  const Case cases[] = {
      {"default", std::nullopt},
      {"kept with detail", RelationProvenance{"syntax", "src/other.rs", 7, "high", false, "seen at a call"}},
      {"kept without detail", RelationProvenance{"interfaces", "", 0, "low", true, std::nullopt}},
      {"legacy", graph::model::legacy_provenance()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    graph::EntityGraph g;
    add(g, entity("app::a", EntityKind::Function, "crates/app/src/lib.rs", 1, 1));
    add(g, entity("app::b", EntityKind::Function, "crates/app/src/lib.rs", 2, 2));
    add(g, entity("app::c", EntityKind::Function, "", 0));
    for (const auto& [from, to, kind] :
         {std::tuple{"app::a", "app::b", RelationKind::Calls}, std::tuple{"app::c", "app::a", RelationKind::Uses},
          std::tuple{"app::b", "app::a", RelationKind::Tests}}) {
      auto r = g.add_relation({from, to, kind}, c.provenance);
      ASSERT_TRUE(r && r->added());
    }
    EntityLinkMap held;
    collect_relation_links(g, held);
    EntityLinkMap on_demand;
    on_demand.relation_links_on_demand(g);
    const EntityLinkMap finished = one_by_one_finished_links(g);
    std::vector<const Entity*> entities;
    for (const Entity& e : g.entities()) {
      SCOPED_TRACE(e.id);
      EXPECT_EQ(held.links(e.id), finished.links(e.id));
      EXPECT_EQ(held.count(e.id), finished.count(e.id));
      EXPECT_EQ(on_demand.links(e.id), finished.links(e.id));
      EXPECT_EQ(on_demand.count(e.id), finished.count(e.id));
      entities.push_back(&e);
    }
    for (const EntityLinkMap* map : {&held, &on_demand}) {
      EXPECT_TRUE(map->links("app::none").empty());
      EXPECT_TRUE(map->links("").empty());
    }
    const FileBytesIdentity bytes{true, 3, 9};
    // Both ways of holding the relation links key a file alike: a memo written by a build that
    // finished every list serves one that finishes them as asked.
    EXPECT_EQ(file_node_digest("crates/app/src/lib.rs", bytes, entities, held, {}),
              file_node_digest("crates/app/src/lib.rs", bytes, entities, on_demand, {}));
    // The digest does see the links: without them it differs.
    EXPECT_NE(file_node_digest("crates/app/src/lib.rs", bytes, entities, held, {}),
              file_node_digest("crates/app/src/lib.rs", bytes, entities, EntityLinkMap{}, {}));
    EXPECT_NE(file_node_digest("crates/app/src/lib.rs", bytes, entities, finished, {}),
              file_node_digest("crates/app/src/lib.rs", bytes, entities, EntityLinkMap{}, {}));
  }
}

// Two links of one kind to one target from different relations keep the provenance of the
// earlier edge: with the edges in the other order the finished list differs, and so must the
// digest that stands for it, although the two graphs hold the same edges.
TEST(RelationLinks, DigestFollowsWhichOfTwoEqualLinksComesFirst) {
  using graph::model::RelationProvenance;
  const RelationProvenance declared{"features", "crates/app/src/lib.rs", 3, "high", false, "declared"};
  const RelationProvenance resolved{"syntax", "crates/app/src/lib.rs", 9, "medium", false, "resolved"};
  // (feature -> x, FeatureImplementedBy) gives feature "implemented_by x"; (x -> feature,
  // Implements) gives feature "implemented_by x" too, from the other end.
  auto build = [&](bool feature_edge_first) {
    auto g = std::make_unique<graph::EntityGraph>();
    add(*g, entity("feature::app::login", EntityKind::Feature, "", 0));
    add(*g, entity("app::x", EntityKind::Struct, "crates/app/src/lib.rs", 2, 4));
    auto feature_edge = [&] {
      (void)g->add_relation({"feature::app::login", "app::x", RelationKind::FeatureImplementedBy}, declared);
    };
    auto implements_edge = [&] {
      (void)g->add_relation({"app::x", "feature::app::login", RelationKind::Implements}, resolved);
    };
    if (feature_edge_first) {
      feature_edge();
      implements_edge();
    } else {
      implements_edge();
      feature_edge();
    }
    return g;
  };
  const auto first = build(true);
  const auto second = build(false);
  EntityLinkMap a;
  a.relation_links_on_demand(*first);
  EntityLinkMap b;
  collect_relation_links(*second, b);
  const std::vector<DocTreeLink> from_a = a.links("feature::app::login");
  const std::vector<DocTreeLink> from_b = b.links("feature::app::login");
  ASSERT_EQ(from_a.size(), 1u);
  ASSERT_EQ(from_b.size(), 1u);
  EXPECT_EQ(from_a, one_by_one_finished_links(*first).links("feature::app::login"));
  EXPECT_EQ(from_a[0].provenance->analyzer, "features");
  EXPECT_EQ(from_b[0].provenance->analyzer, "syntax");
  const FileBytesIdentity bytes{true, 3, 9};
  const std::vector<const Entity*> in_a{&first->entity(0)};
  const std::vector<const Entity*> in_b{&second->entity(0)};
  EXPECT_NE(file_node_digest("crates/app/src/lib.rs", bytes, in_a, a, {}),
            file_node_digest("crates/app/src/lib.rs", bytes, in_b, b, {}));
}

// Every key's list is held in a range of its own beside the others': a hub past the cap (its
// list cut), keys with no link between keys with links, repeated relations, a relation to
// itself and one that gives no link, each key still gets exactly its own finished list.
TEST(RelationLinks, HeldListsStayApartAcrossKeysOfEveryShape) {
  graph::EntityGraph g;
  add(g, entity("app::hub", EntityKind::Function, "crates/app/src/lib.rs", 1, 1));
  for (int i = 0; i < 40; ++i) {
    add(g, entity("app::f" + std::to_string(i), EntityKind::Function, "crates/app/src/lib.rs", 2 + i, 2 + i));
    add(g, entity("app::quiet" + std::to_string(i), EntityKind::Function, "crates/app/src/other.rs", 1 + i, 1 + i));
  }
  for (int i = 0; i < 40; ++i) {
    const std::string f = "app::f" + std::to_string(i);
    for (RelationKind kind : {RelationKind::Calls, RelationKind::Uses, RelationKind::Tests})
      (void)g.add_relation({"app::hub", f, kind}, std::nullopt);
    if (i % 3 == 0)
      (void)g.add_relation({f, "app::f" + std::to_string((i + 7) % 40), RelationKind::Calls}, std::nullopt);
  }
  (void)g.add_relation({"app::f5", "app::f5", RelationKind::Uses}, std::nullopt);
  (void)g.add_relation({"app::f6", "app::quiet6", RelationKind::ModuleContains}, std::nullopt);
  EntityLinkMap held;
  collect_relation_links(g, held);
  EntityLinkMap on_demand;
  on_demand.relation_links_on_demand(g);
  const EntityLinkMap finished = one_by_one_finished_links(g);
  for (const EntityLinkMap* map : {&held, &on_demand}) {
    SCOPED_TRACE(map == &held ? "held" : "on demand");
    EXPECT_EQ(map->count("app::hub"), kMaxLinksPerKey);
    for (const Entity& e : g.entities()) {
      SCOPED_TRACE(e.id);
      EXPECT_EQ(map->links(e.id), finished.links(e.id));
    }
    EXPECT_TRUE(map->links("app::quiet6").empty());
  }
}

// The "feature" links that the tag scan left on code nodes: (provenance line, label) pairs.
std::vector<std::pair<uint64_t, std::string>> scanned_tags(const DocTreeDocument& doc) {
  std::vector<std::pair<uint64_t, std::string>> out;
  for (const SeenLink& s : all_links(doc))
    if (s.link.kind == "feature" && s.link.provenance && s.link.provenance->analyzer == "features")
      out.emplace_back(s.link.provenance->line, s.link.label.value_or("<none>"));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// (path, start, end, target, label) of every file feature link.
using FileEntry = std::tuple<std::string, uint64_t, uint64_t, std::string, std::string>;
std::vector<FileEntry> file_entries(const FileFeatureLinkMap& map) {
  std::vector<FileEntry> out;
  for (const auto& [path, list] : map)
    for (const FileFeatureLink& l : list)
      out.emplace_back(path, l.start_line, l.end_line, l.link.target, l.link.label.value_or("<none>"));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> source_files(const graph::EntityGraph& g, const TempDir& w) {
  return list_corpus_source_files(g.entities(), w.path(), workspace_ignore::WorkspaceIgnore::load(w.path()));
}

TEST(FileFeatureLinks, TagScanLinksKnownTagsOnCommentLines) {
  TempDir w;
  w.write("crates/app/src/lib.rs",
          "// @feature(a::b)\r\n"                   // 1: known, CRLF
          "let x = \"@feature(a::b)\";\n"           // 2: not a comment
          "// @feature(zz::unknown)\n"              // 3: unknown tag
          "// @feature(a::b::c)\n"                  // 4: three parts never match
          "// @feature(c::d) @feature(a::b)\n"      // 5: two tags
          "// @feature(c::d) and @feature(c::d)\n"  // 6: the same tag twice
          "# @feature(c-x::d-1)");                  // 7: last line without a line feed
  w.write("crates/app/src/excluded.rs", "// @feature(a::b)\n");
  graph::EntityGraph g;
  add(g, entity("feature::a::b", EntityKind::Feature, "", 0, std::nullopt, "A B"));
  add(g, entity("feature::c::d", EntityKind::Feature, "", 0, std::nullopt, "C D"));
  add(g, entity("feature::c-x::d-1", EntityKind::Feature, "", 0, std::nullopt, "CX"));
  add(g, entity("app::f", EntityKind::Function, "crates/app/src/lib.rs", 0));
  add(g, entity("app::doc", EntityKind::Function, "crates/app/notes.txt", 2, 4));
  relate(g, "feature::c::d", "app::f", RelationKind::FeatureTaggedBy);
  relate(g, "feature::c::d", "app::doc", RelationKind::FeatureTaggedBy);  // no source extension

  FeatureTagScanRules rules = test_tag_rules();
  rules.is_excluded_from_tag_scan = [](std::string_view p) { return p.ends_with("excluded.rs"); };
  const FileFeatureLinkMap map = collect_file_feature_links(g, w.path(), source_files(g, w), rules);
  const std::string lib = "crates/app/src/lib.rs";
  EXPECT_EQ(file_entries(map), (std::vector<FileEntry>{{lib, 1, 1, "feature::a::b", "a::b"},
                                                       {lib, 1, 1, "feature::c::d", "<none>"},
                                                       {lib, 5, 5, "feature::a::b", "a::b"},
                                                       {lib, 5, 5, "feature::c::d", "c::d"},
                                                       {lib, 6, 6, "feature::c::d", "c::d"},
                                                       {lib, 7, 7, "feature::c-x::d-1", "c-x::d-1"}}));
  const std::vector<FileFeatureLink>& list = map.at(lib);
  // Ordered by line, then kind and target, then label (absent first).
  EXPECT_EQ(list[0].link.target, "feature::a::b");
  EXPECT_FALSE(list[1].link.label);
  EXPECT_EQ(list[3].link.label, "c::d");
  const DocTreeLinkProvenance want{"features", lib, 5, "high", "@feature(c::d)"};
  EXPECT_EQ(list[3].link.provenance, want);
  ASSERT_TRUE(list[1].link.provenance);  // the relation's own provenance
}

TEST(BuildCorpus, NoKnownTagMeansNoScan) {
  TempDir w;
  w.write("crates/app/src/lib.rs", "// @feature(a::b)\n");
  graph::EntityGraph g;
  FeatureTagScanRules rules = test_tag_rules();
  bool asked = false;
  rules.is_tag_comment_line = [&](std::string_view, std::string_view, bool) { return asked = true; };
  auto [doc, stats] = build_corpus(g, w.path(), rules);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(scanned_tags(doc).empty());
}

TEST(FileFeatureLinks, DeclaredCatalogBeatsGraphFeatureForATag) {
  TempDir w;
  w.write("crates/app/src/lib.rs", "// @feature(a::b)\n// @feature(a::alias)\n");
  feature_catalog::DeclaredFeatureCatalog catalog;
  feature_catalog::DeclaredFeature declared;
  declared.tag = "a::b";
  declared.aliases = {"a::alias"};
  catalog.features.push_back(declared);
  ASSERT_TRUE(feature_catalog::save_declared_catalog(w / ".vellix/registries/features.vx", catalog));
  graph::EntityGraph g;
  add(g, entity("feature::graph-b", EntityKind::Feature, "", 0, std::nullopt, "B [inferred:high:docs] tag=a::b"));

  const FileFeatureLinkMap map = collect_file_feature_links(g, w.path(), source_files(g, w), test_tag_rules());
  const std::string lib = "crates/app/src/lib.rs";
  EXPECT_EQ(file_entries(map),
            (std::vector<FileEntry>{{lib, 1, 1, "feature::a::b", "a::b"}, {lib, 2, 2, "feature::a::b", "a::alias"}}));
}

// The analyzer's own rules: a tag counts in a comment of the file's language only, and files
// under target/ are never scanned.
TEST(FileFeatureLinks, AnalyzerRulesKeepCommentTagsOnly) {
  TempDir w;
  w.write("crates/app/src/lib.rs", "// @feature(a::b)\nconst S: &str = \"@feature(a::b)\";\n");
  w.write("target/debug/gen.rs", "// @feature(a::b)\n");
  graph::EntityGraph g;
  add(g, entity("feature::a::b", EntityKind::Feature, "", 0, std::nullopt, "A B"));
  const std::vector<std::string> files{"crates/app/src/lib.rs", "target/debug/gen.rs"};
  const FileFeatureLinkMap map = collect_file_feature_links(g, w.path(), files, feature_analyzer_tag_rules());
  EXPECT_EQ(file_entries(map), (std::vector<FileEntry>{{"crates/app/src/lib.rs", 1, 1, "feature::a::b", "a::b"}}));
}

TEST(BuildCorpus, ScanNeverReadsOutsideTheWorkspace) {
  TempDir top;
  top.write("outside.rs", "// @feature(a::b)\nfn x() {}\n");
  top.write("ws/crates/app/src/lib.rs", "fn inside() {}\n");
  graph::EntityGraph g;
  add(g, entity("feature::a::b", EntityKind::Feature, "", 0, std::nullopt, "A B"));
  add(g, entity("x", EntityKind::Function, "../outside.rs", 2, 2));
  auto [doc, stats] = build_corpus(g, top / "ws", test_tag_rules());
  EXPECT_TRUE(scanned_tags(doc).empty());
  const std::vector<std::string> files{"../outside.rs"};
  EXPECT_TRUE(collect_file_feature_links(g, top / "ws", files, test_tag_rules()).empty());
}

TEST(LinkTargets, FirstNodeInPreorderWinsAcrossTitlesAndMetadata) {
  auto node = [](std::string title, std::string id, std::map<std::string, std::string> m = {}) {
    IndexNode n;
    n.title = std::move(title);
    n.node_id = std::move(id);
    n.metadata = std::move(m);
    return n;
  };
  std::vector<IndexNode> roots;
  roots.push_back(node("Shared", "n1"));
  roots[0].nodes.push_back(node("x::y", "n2", {{"entity_id", "later::id"}, {"crate_name", ""}}));
  roots.push_back(node("Shared", "n3", {{"entity_id", "x::y"}, {"feature_id", "feature::f"}}));
  roots.push_back(node("later::id", "n4"));
  for (std::string t : {"Shared", "x::y", "later::id", "feature::f", "nowhere", ""})
    roots[2].links.push_back(DocTreeLink::make("k", t));
  roots[2].links.back().target_node_id = "stale";

  LinkTargetIndex index;
  index_link_targets(roots, index);
  EXPECT_FALSE(index.count(""));
  resolve_link_targets(roots, index);
  std::vector<std::optional<std::string>> got;
  for (const DocTreeLink& l : roots[2].links) got.push_back(l.target_node_id);
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"n1", "n2", "n2", "n3", std::nullopt, std::nullopt}));

  LinkTargetIndex empty;
  resolve_link_targets(roots, empty);
  for (const DocTreeLink& l : roots[2].links) EXPECT_FALSE(l.target_node_id);
}

// Enough keys to grow every shard several times, offered in a scrambled order with repeats: the
// first node offered for a key stays its node, through every growth, and no other key is found.
TEST(LinkTargets, FirstOfferStaysThroughGrowth) {
  std::vector<std::string> keys;
  std::vector<std::string> ids;
  for (uint64_t i = 0; i < 60000; ++i) {
    const uint64_t k = (i * 7919) % 20011;  // every key below 20011 comes up about three times
    keys.push_back(k == 0 ? std::string() : "crate::module::item_" + std::to_string(k));
    ids.push_back("node-" + std::to_string(i));
  }
  LinkTargetIndex index;
  std::unordered_map<std::string_view, std::string_view> first;
  for (size_t i = 0; i < keys.size(); ++i) {
    index.try_emplace(keys[i], ids[i]);
    first.try_emplace(keys[i], ids[i]);
  }
  size_t held = 0;
  for (size_t s = 0; s < LinkTargetIndex::kShards; ++s) held += index.shard(s).size();
  EXPECT_EQ(held, first.size());
  for (const auto& [key, id] : first) {
    const std::string_view* found = index.find(key);
    ASSERT_TRUE(found) << key;
    EXPECT_EQ(*found, id) << key;
  }
  for (std::string_view absent : {"crate::module::item_20011", "crate::module::item_", "crate::module::item_1 "})
    EXPECT_FALSE(index.find(absent)) << absent;
  EXPECT_FALSE(LinkTargetIndex().find("anything"));
}

// Trees for the one-pass ids and link targets, each with what it is there to show. A node's
// facts come from a small pool, so hashes repeat, titles repeat as other nodes' keys, and some
// nodes have no position (their ids then hash their ancestors' titles).
struct WalkTree {
  std::string name;
  std::vector<IndexNode> roots;
};

IndexNode walk_node(uint64_t seed, size_t depth) {
  IndexNode n;
  n.title = "t" + std::to_string(seed % 41);
  if (seed % 7 != 0) n.source_path = "src/f" + std::to_string(seed % 5) + ".rs";
  if (seed % 3 == 0) n.line_num = seed % 4;
  if (seed % 11 == 0) n.end_line = seed % 6;
  if (seed % 13 == 0) n.kind = DocTreeCorpusKind::Code;
  if (seed % 17 == 0) n.start_index = seed % 3;
  if (seed % 2 == 0) n.metadata["entity_id"] = "t" + std::to_string((seed / 2) % 41);
  if (seed % 5 == 0) n.metadata["file_path"] = "src/f" + std::to_string(seed % 5) + ".rs";
  if (seed % 9 == 0) n.metadata["crate_name"] = depth % 2 ? "core" : "";
  if (seed % 19 == 0) n.metadata["feature_id"] = "feature::a::b";
  if (seed % 23 == 0) n.metadata["doc_section_id"] = "t" + std::to_string(seed % 43);
  if (seed % 29 == 0) n.metadata["other"] = "t1";
  for (uint64_t k = 0; k < seed % 4; ++k) {
    DocTreeLink l = DocTreeLink::make("k", k == 3   ? std::string("nowhere")
                                           : k == 2 ? std::string("src/f") + std::to_string(seed % 5) + ".rs"
                                                    : "t" + std::to_string((seed + k) % 45));
    if (seed % 6 == 0) l.target_node_id = "stale";
    n.links.push_back(std::move(l));
  }
  if (seed % 8 == 0) n.node_id = "node-stale";
  return n;
}

// `widths[d]` children under every node of depth d; the last depth has none.
std::vector<IndexNode> walk_level(const std::vector<size_t>& widths, size_t depth, uint64_t& seed) {
  std::vector<IndexNode> out;
  if (depth >= widths.size()) return out;
  for (size_t i = 0; i < widths[depth]; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    IndexNode n = walk_node(seed >> 33, depth);
    n.nodes = walk_level(widths, depth + 1, seed);
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<WalkTree> walk_trees() {
  std::vector<WalkTree> trees;
  uint64_t seed = 1;
  trees.push_back({"empty", {}});
  trees.push_back({"roots alone", walk_level({6}, 0, seed)});
  trees.push_back({"narrow and deep: nothing is cut", walk_level({2, 2, 2, 2, 2, 2}, 0, seed)});
  // Cut at the third level: stretches of whole subtrees below nodes that are stretches alone,
  // with hashes and keys repeated across stretches.
  trees.push_back({"wide: cut below the top", walk_level({3, 20, 30, 2, 2}, 0, seed)});
  // Some nodes above the cut have no children.
  std::vector<IndexNode> ragged = walk_level({4, 40, 40, 1}, 0, seed);
  ragged[1].nodes.clear();
  ragged[2].nodes.resize(3);
  ragged[2].nodes[1].nodes.clear();
  trees.push_back({"ragged above the cut", std::move(ragged)});
  // Ids already given (as on nodes taken from an earlier tree) and then moved by an insertion.
  std::vector<IndexNode> given = walk_level({3, 30, 40, 2}, 0, seed);
  {
    DocTreeDocument d;
    d.structure = given;
    d.assign_node_ids();
    LinkTargetIndex index;
    index_link_targets(d.structure, index);
    resolve_link_targets(d.structure, index);
    given = std::move(d.structure);
    given[0].nodes.insert(given[0].nodes.begin(), walk_node(42, 1));
  }
  trees.push_back({"ids and targets given, then shifted", std::move(given)});
  return trees;
}

TEST(IdsAndLinkTargets, OnePassGivesWhatTheThreeStepsGive) {
  for (WalkTree& tree : walk_trees()) {
    DocTreeDocument expected;
    expected.structure = tree.roots;
    expected.assign_node_ids();
    LinkTargetIndex index;
    index_link_targets(expected.structure, index);
    resolve_link_targets(expected.structure, index);

    std::vector<IndexNode> got = tree.roots;
    assign_node_ids_and_link_targets(got);
    EXPECT_EQ(got, expected.structure) << tree.name;
    // A second pass over a tree that has its ids and targets changes nothing.
    assign_node_ids_and_link_targets(got);
    EXPECT_EQ(got, expected.structure) << tree.name;
  }
}

// The trees with more than one level hold what the pass must handle: repeated hashes (ids with
// an index), nodes without a position below other nodes, and links.
TEST(IdsAndLinkTargets, TreesHoldTheCasesTheyAreFor) {
  for (const WalkTree& tree : walk_trees()) {
    if (std::none_of(tree.roots.begin(), tree.roots.end(), [](const IndexNode& r) { return !r.nodes.empty(); }))
      continue;
    DocTreeDocument d;
    d.structure = tree.roots;
    d.assign_node_ids();
    size_t suffixed = 0, positionless_deep = 0, linked = 0;
    for_each_preorder(d.structure, [&](const IndexNode& n, size_t, size_t parent) {
      suffixed += n.node_id.size() > 21;
      positionless_deep += parent != kNoPreorderParent && node_identity_needs_parents(n);
      linked += !n.links.empty();
    });
    EXPECT_GT(suffixed, 0u) << tree.name;
    EXPECT_GT(positionless_deep, 0u) << tree.name;
    EXPECT_GT(linked, 0u) << tree.name;
  }
}

TEST(FeatureTagPattern, MatchesTwoPartTagsOnly) {
  struct Case {
    std::string_view line;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"// @feature(a::b)", {"a::b"}}, {"@feature(A-1::b-2)@feature(c::d)", {"A-1::b-2", "c::d"}},
      {"@feature(a::b::c)", {}},       {"@feature(a_b::c)", {}},
      {"@feature(a::)", {}},           {"@feature (a::b)", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for_each_feature_tag(c.line, [&](std::string_view t) { got.emplace_back(t); });
    EXPECT_EQ(got, c.tags) << c.line;
  }
}

}  // namespace
}  // namespace vellix::doc_tree

namespace vellix::doc_tree {
namespace {

using namespace corpus_testing;

// The fixture workspace tests/fixtures/doc_tree/corpus (a crate, a script and a README) with a
// graph of its crate, functions, a hand-made adapter document and features of both sources.
graph::EntityGraph fixture_graph() {
  graph::EntityGraph g;
  add(g, entity("app", EntityKind::Crate, "crates/app/Cargo.toml", 1));
  add(g, entity("app::login", EntityKind::Function, "crates/app/src/lib.rs", 4, 6, "Checks a user"));
  add(g, entity("app::logout", EntityKind::Function, "crates/app/src/lib.rs", 8, 8));
  add(g, entity("doc::manual.pdf", EntityKind::DesignDoc, "manual.pdf", 1, 20, "Manual"));
  Entity intro = entity("doc-section::manual.pdf#p1", EntityKind::DocSection, "manual.pdf", 1, 9, "Introduction");
  intro.signature = "# Introduction";
  add(g, std::move(intro));
  Entity login =
      entity("doc-section::manual.pdf#p2", EntityKind::DocSection, "manual.pdf", 10, 20, "Introduction > Logging in");
  login.signature = "## Logging in\nUse app::login.";
  add(g, std::move(login));
  add(g, entity("feature::a::b", EntityKind::Feature, "docs/features.md", 3, std::nullopt, "Login flow [1/2]"));
  add(g, entity("feature::inferred::session", EntityKind::Feature, "", 0, std::nullopt,
                "Sessions [inferred:medium:docs]"));
  relate(g, "doc-section::manual.pdf#p1", "doc-section::manual.pdf#p2", RelationKind::DocumentContains);
  relate(g, "feature::a::b", "app::login", RelationKind::FeatureImplementedBy);
  relate(g, "app::login", "app::logout", RelationKind::Calls);
  relate(g, "doc-section::manual.pdf#p2", "app::login", RelationKind::DocumentDescribesCode);
  relate(g, "doc::manual.pdf", "feature::inferred::session", RelationKind::DocumentDescribes);
  return g;
}

TEST(BuildCorpus, FixtureWorkspaceMatchesGolden) {
  const std::string root = std::string(VELLIX_FIXTURES_DIR) + "/doc_tree/corpus";
  const std::string golden = std::string(VELLIX_FIXTURES_DIR) + "/doc_tree/corpus_expected.json";
  const graph::EntityGraph g = fixture_graph();
  auto [doc, stats] = build_corpus(g, root, test_tag_rules());

  std::vector<std::string> tops;
  for (const IndexNode& n : doc.structure) tops.push_back(n.title);
  EXPECT_EQ(tops, (std::vector<std::string>{"Code", "Features", "Documentation"}));

  // Named links resolve to the nodes of their targets.
  const IndexNode* login = find_titled(doc.structure, "app::login");
  const IndexNode* section = find_titled(doc.structure, "Logging in");
  ASSERT_TRUE(login && section);
  bool resolved = false;
  for (const DocTreeLink& l : section->links)
    if (l.target == "app::login") resolved = l.target_node_id == login->node_id;
  EXPECT_TRUE(resolved);

  const std::string json = doc_tree_document_to_json_string(doc) + "\n";
  if (os::get_env("VELLIX_UPDATE_GOLDEN")) {
    ASSERT_TRUE(os::write_atomic(golden, json));
  }
  auto expected = os::read_file(golden, 1 << 22);
  ASSERT_TRUE(expected) << golden;
  EXPECT_EQ(json, *expected);
  EXPECT_EQ(doc_tree_stats_to_json_string(stats), "{\n  \"code_nodes\": " + std::to_string(stats.code_nodes) +
                                                      ",\n  \"feature_nodes\": 8,\n"
                                                      "  \"doc_nodes\": 6\n}");
}

// The corpus comes without the room its lists and texts grew into while it was built: no node
// takes more than a copy of it, which is made at its size.
TEST(BuildCorpus, BuiltTreeHoldsNoSpareRoom) {
  const std::string root = std::string(VELLIX_FIXTURES_DIR) + "/doc_tree/corpus";
  auto [doc, stats] = build_corpus(fixture_graph(), root, test_tag_rules());
  const std::vector<IndexNode> copy = doc.structure;
  std::vector<const IndexNode*> built;
  for_each_preorder(doc.structure, [&](const IndexNode& n, size_t, size_t) { built.push_back(&n); });
  ASSERT_GT(built.size(), 10u);
  EXPECT_LE(doc.structure.capacity(), copy.capacity());
  for_each_preorder(copy, [&](const IndexNode& want, size_t i, size_t) {
    const IndexNode& n = *built[i];
    SCOPED_TRACE(n.title);
    EXPECT_LE(n.nodes.capacity(), want.nodes.capacity());
    EXPECT_LE(n.links.capacity(), want.links.capacity());
    EXPECT_LE(n.title.capacity(), want.title.capacity());
    EXPECT_LE(n.node_id.capacity(), want.node_id.capacity());
    if (n.text) {
      EXPECT_LE(n.text->capacity(), want.text->capacity());
    }
    if (n.summary) {
      EXPECT_LE(n.summary->capacity(), want.summary->capacity());
    }
    for (auto a = n.metadata.begin(), b = want.metadata.begin(); a != n.metadata.end(); ++a, ++b)
      EXPECT_LE(a->second.capacity(), b->second.capacity()) << a->first;
    for (size_t k = 0; k < n.links.size(); ++k) {
      EXPECT_LE(n.links[k].target.capacity(), want.links[k].target.capacity());
      if (n.links[k].target_node_id) {
        EXPECT_LE(n.links[k].target_node_id->capacity(), want.links[k].target_node_id->capacity());
      }
    }
  });
}

}  // namespace
}  // namespace vellix::doc_tree

namespace vellix::doc_tree {
namespace {

using namespace corpus_testing;
using vellix::testing::TempDir;

// The analysis's declaration lines reach the chunk cuts of the file they were found for: lines of
// the very text give the corpus of a build that parses it, planted lines cut the file where they
// say, and lines found for another text of the file are not taken.
TEST(BuildCorpus, RustFilesAreCutAtTheDeclarationLinesHandedOver) {
  // Ninety lines, none of whose body lines opens a paragraph or starts with a keyword.
  std::string text = "pub fn long() {\n";
  for (int i = 0; i < 88; ++i) text += "    call(" + std::to_string(i) + ");\n";
  text += "}\n";
  TempDir w;
  w.write("src/a.rs", text);
  graph::EntityGraph g;
  add(g, entity("a::long", EntityKind::Function, "src/a.rs", 1, 90, "The long one."));
  auto chunk_ranges = [](const DocTreeDocument& doc) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    const IndexNode* node = find_titled(doc.structure, "a::long");
    if (node)
      for (const IndexNode& c : node->nodes) out.emplace_back(c.line_num.value_or(0), c.end_line.value_or(0));
    return out;
  };
  const DocTreeDocument parsed = build_corpus(g, w.path(), test_tag_rules()).first;
  ASSERT_GT(chunk_ranges(parsed).size(), 1u);

  auto with_lines = [&](std::string_view found_in, std::vector<uint64_t> lines) {
    analyze::syntax::DeclarationLineTable known;
    known["src/a.rs"] = {found_in.size(), hash::fnv1a64(found_in), std::move(lines)};
    return build_corpus(g, w.path(), test_tag_rules(), nullptr, nullptr, &known).first;
  };
  EXPECT_TRUE(with_lines(text, *analyze::syntax::text_declaration_lines(text)) == parsed);
  const DocTreeDocument planted = with_lines(text, {41});
  EXPECT_NE(chunk_ranges(planted), chunk_ranges(parsed));
  EXPECT_EQ(chunk_ranges(planted).front().second, 40u);
  EXPECT_TRUE(with_lines(text + "\n", {41}) == parsed);
}

// Items led by doc comments, so that only the declaration lines (not the paragraph or keyword
// lines) cut the file; `items` of them, each `body` lines long.
std::string documented_items(int items, int body) {
  std::string text;
  for (int i = 0; i < items; ++i) {
    text += "/// Item " + std::to_string(i) + ".\nfn item" + std::to_string(i) + "() {\n";
    for (int j = 0; j < body; ++j) text += "    call(" + std::to_string(j) + ");\n";
    text += "}\n";
  }
  return text;
}

// The lines found ahead of the corpus are those of a parse of the file's text, and the corpus
// takes them only for that text: whatever happens to a file after the prepass, the corpus is the
// one a build that parses every file gives.
TEST(BuildCorpus, DeclarationPrepassGivesTheCorpusOfABuildThatParses) {
  const std::string a = documented_items(6, 18);
  const std::string b = documented_items(4, 30);
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> after_prepass;
  };
  const Case cases[] = {
      {"unchanged", [](const TempDir&) {}},
      {"edited", [&](const TempDir& w) { w.write("src/a.rs", a + documented_items(1, 40)); }},
      // Same length, no longer parses: only the digest tells the texts apart.
      {"edited within its length", [&](const TempDir& w) { w.write("src/a.rs", a.substr(0, a.size() - 2) + "{\n"); }},
      {"deleted", [](const TempDir& w) { ASSERT_TRUE(os::remove_file(w / "tools/b.rs").ok()); }},
      {"added", [&](const TempDir& w) { w.write("tools/c.rs", b); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir w;
    w.write("src/a.rs", a);
    w.write("tools/b.rs", b);
    w.write("tools/notes.txt", "not rust\n");
    graph::EntityGraph g;
    analyze::syntax::DeclarationLineTable known;
    RustDeclarationPrepass prepass(w.path(), {"src/a.rs", "tools/b.rs", "tools/notes.txt", "tools/missing.rs"});
    prepass.finish_into(known, true);
    ASSERT_EQ(known.size(), 2u);
    ASSERT_TRUE(known.contains("src/a.rs"));
    EXPECT_EQ(known["src/a.rs"].text_size, a.size());
    EXPECT_EQ(known["src/a.rs"].text_digest, hash::fnv1a64(a));
    EXPECT_EQ(known["src/a.rs"].lines, analyze::syntax::text_declaration_lines(a));
    c.after_prepass(w);
    const DocTreeDocument parsed = build_corpus(g, w.path(), test_tag_rules()).first;
    const DocTreeDocument taken = build_corpus(g, w.path(), test_tag_rules(), nullptr, nullptr, &known).first;
    EXPECT_TRUE(taken == parsed) << outline(taken.structure) << "\n" << outline(parsed.structure);
  }
}

TEST(BuildCorpus, DeclarationPrepassKeepsTheLinesHandedOverAndSkipsTextThatIsNotUtf8) {
  TempDir w;
  w.write("src/a.rs", documented_items(2, 3));
  w.write("src/bad.rs", std::string("fn bad() {}\n// \xff\n"));
  analyze::syntax::DeclarationLineTable known;
  known["src/a.rs"] = {1, 2, std::vector<uint64_t>{7}};
  RustDeclarationPrepass prepass(w.path(), {"src/a.rs", "src/bad.rs"});
  prepass.finish_into(known, true);
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known["src/a.rs"].text_size, 1u);
  EXPECT_EQ(known["src/a.rs"].lines, std::vector<uint64_t>{7});
}

}  // namespace
}  // namespace vellix::doc_tree
