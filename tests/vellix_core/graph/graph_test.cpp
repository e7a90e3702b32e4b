/*
 * Exercises an entity graph in which nodes are unique by id and relations join them as directed,
 * typed edges. Small graphs are checked against literal values. The bulk ways in (batches, taking
 * a vector over, reading an image) are checked against a second graph filled one item at a time,
 * so the single calls act as the reference. Node and edge indexes follow the order of first
 * insertion, and many expectations use them as plain numbers, so reordering the setup lines of a
 * test changes what it must expect. Results carry two layers: an error for a full graph, and an
 * outcome kind for a relation that was refused by its endpoints.
 */
#include "vellix_core/graph/graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json/write.hpp"

namespace vellix::graph {
namespace {

using K = AddRelationOutcome::Kind;
using R = EndpointResolution::Kind;
using Strings = std::vector<std::string>;

Entity entity(std::string id, EntityKind kind = EntityKind::Function, std::string file = "", uint64_t line = 0) {
  Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = std::move(file);
  e.line = line;
  return e;
}

// With distinct ids, the node index of each id is its position in the list, which lets callers
// write indexes such as 0 for the first id. A failed add is recorded but does not stop the loop.
EntityGraph graph_of(const Strings& ids) {
  EntityGraph g;
  for (const auto& id : ids) EXPECT_TRUE(g.add_node(entity(id)).ok());
  return g;
}

// A full graph counts as a test failure here, so tests of the capacity call add_relation
// themselves. A refusal such as a missing source still passes this check and comes back in the
// outcome, which the caller must inspect. After an error the default outcome is returned so that
// no empty result is dereferenced.
AddRelationOutcome add(EntityGraph& g, std::string from, std::string to, RelationKind kind = RelationKind::Calls,
                       std::optional<RelationProvenance> p = std::nullopt) {
  auto r = g.add_relation(Relation{std::move(from), std::move(to), kind}, std::move(p));
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : AddRelationOutcome{};
}

// Copies the range into a vector, so that both the edges and the order in which they are walked
// can be compared at once.
std::vector<EdgeIndex> collect(EntityGraph::EdgeRange range) { return {range.begin(), range.end()}; }

// Adding an id again is no error: it answers with the index already given, here 0 after "b" took
// 1, and neither the file nor the kind of the stored entity changes.
TEST(EntityGraph, AddNodeKeepsFirst) {
  EntityGraph g;
  EXPECT_EQ(*g.add_node(entity("a::x", EntityKind::Struct, "first.rs")), 0u);
  EXPECT_EQ(*g.add_node(entity("b")), 1u);
  EXPECT_EQ(*g.add_node(entity("a::x", EntityKind::Enum, "second.rs")), 0u);
  EXPECT_EQ(g.node_count(), 2u);
  ASSERT_NE(g.find_entity("a::x"), nullptr);
  EXPECT_EQ(g.find_entity("a::x")->file_path, "first.rs");
  EXPECT_EQ(g.find_entity("a::x")->kind, EntityKind::Struct);
  EXPECT_EQ(g.find_entity("x"), nullptr);  // no suffix resolution here
}

TEST(EntityGraph, AddNodesKeepsFirstAcrossTheBatch) {
  EntityGraph g;
  ASSERT_TRUE(g.add_node(entity("old", EntityKind::Struct, "old.rs")).ok());
  std::vector<Entity> batch;
  // i % 50 gives 50 distinct ids over 70 entities, so n0 to n19 come twice. The file holds the
  // plain i and tells which copy was kept: n5 is made at i = 5 and again at i = 55.
  for (int i = 0; i < 70; ++i)
    batch.push_back(entity("n" + std::to_string(i % 50), EntityKind::Function, std::to_string(i)));
  batch.push_back(entity("old", EntityKind::Enum, "new.rs"));
  // The result counts new nodes only: 71 entities are given, of which 20 repeat an id of the batch
  // and one repeats "old", which was in the graph before.
  ASSERT_EQ(*g.add_nodes(batch), 50u);
  EXPECT_EQ(g.node_count(), 51u);
  EXPECT_EQ(g.find_entity("n5")->file_path, "5");  // not "55"
  EXPECT_EQ(g.find_entity("old")->file_path, "old.rs");
  // "old" holds index 0, so n0 gets 1 and n49 gets 50. The repeats must not use up indexes in
  // between.
  EXPECT_EQ(g.node_index("n49"), 50u);
}

// Taking over a vector drops later repeats in place: the nodes are the first of each id, in order.
TEST(EntityGraph, AdoptNodesCompactsRepeats) {
  std::vector<Entity> stored;
  // Every third entity takes the id of the one before it: i = 0, 1, 2, 3, 4, 5 gives n0, n1, n1,
  // n3, n4, n4. That leaves 60 ids out of 90, with a gap to close after each pair.
  for (int i = 0; i < 90; ++i)
    stored.push_back(entity("n" + std::to_string(i % 3 == 2 ? i - 1 : i), EntityKind::Function, std::to_string(i)));
  EntityGraph g;
  ASSERT_EQ(*g.adopt_nodes(stored), 60u);
  ASSERT_EQ(g.node_count(), 60u);
  for (NodeIndex n = 0; n < 60; ++n) {
    // The integer division counts whole groups of three and the remainder picks the first or
    // second of the group: n = 5 gives 5 / 2 * 3 + 1 = 7, the id of the sixth kept entity.
    const int first = static_cast<int>(n / 2 * 3 + n % 2);  // 0, 1, 3, 4, 6, ...
    EXPECT_EQ(g.entity(n).id, "n" + std::to_string(first));
    EXPECT_EQ(g.entity(n).file_path, std::to_string(first));
    EXPECT_EQ(g.node_index("n" + std::to_string(first)), n);
    // A node taken over has to start with an empty edge list just like one that was added, or
    // walking its edges would begin at an edge that does not exist.
    EXPECT_TRUE(g.outgoing(n).empty());
  }
  // n88 is the last node kept, at index 59, since i = 89 repeats it. The relation therefore
  // reaches both ends of the compacted list through the id lookup.
  EXPECT_TRUE(g.add_relation(Relation{"n0", "n88", RelationKind::Uses}).value().added());

  // A graph that has nodes adds them one by one instead.
  EXPECT_EQ(*g.adopt_nodes({entity("n0"), entity("fresh")}), 1u);
  // The file is still "0" from the first adoption; the entity given later had an empty one.
  EXPECT_EQ(g.find_entity("n0")->file_path, "0");

  // Past the capacity: an error, and the nodes kept so far stay usable.
  EntityGraph small(2);
  // The second "a" takes no place, so "b" still fits as the second node and only "c" goes past the
  // limit of 2. That is also why "b" ends up at index 1 although it stands third in the list.
  auto over = small.adopt_nodes({entity("a"), entity("a"), entity("b"), entity("c")});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().kind, GraphError::Kind::TooManyNodes);
  EXPECT_EQ(small.node_count(), 2u);
  EXPECT_EQ(small.node_index("b"), 1u);
}

// Taking a vector over while each entity is told in turn gives what adding them one by one gives:
// the same nodes and outcomes, and every entity not added told intact (id and file), including the
// repeats met after moves and the refusals past the capacity, which do not stop the later ones.
TEST(EntityGraph, AdoptNodesEachTellsWhatAddNodesEachTells) {
  // One callback as the test remembers it. For an added entity only the index is kept and the
  // texts stay blank on both sides, because the entity may be moved from by then.
  struct Told {
    std::string id, file;
    // The kept node for a repeat, and empty for an entity refused because the graph is full. This
    // is what tells the two apart when added is false.
    std::optional<NodeIndex> node;
    bool added = false;
    bool operator==(const Told&) const = default;
  };
  // The same pattern of ids as in the compaction test: 90 entities, 60 distinct ids, and the file
  // naming the position in the list.
  const auto repeats = [] {
    std::vector<Entity> list;
    for (int i = 0; i < 90; ++i)
      list.push_back(entity("n" + std::to_string(i % 3 == 2 ? i - 1 : i), EntityKind::Function, std::to_string(i)));
    return list;
  };
  struct Case {
    const char* name;
    uint64_t capacity;
    std::vector<Entity> before;  // nodes the graph has already
    std::vector<Entity> given;
  };
  // In the capacity case a and b take both places, c and d are refused, and the later a and b are
  // still recognised as repeats of nodes 0 and 1. In the last case n4 is there beforehand with the
  // file "old", so the entities at i = 4 and i = 5 are both told as repeats of node 0.
  const Case cases[] = {
      {"repeats", 1000, {}, repeats()},
      {"past the capacity",
       2,
       {},
       {entity("a", EntityKind::Function, "1"), entity("b", EntityKind::Function, "2"),
        entity("c", EntityKind::Function, "3"), entity("a", EntityKind::Function, "4"),
        entity("d", EntityKind::Function, "5"), entity("b", EntityKind::Function, "6")}},
      {"graph with nodes", 1000, {entity("n4", EntityKind::Enum, "old")}, repeats()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both graphs get the same capacity and the same nodes beforehand, so a difference afterwards
    // can only come from the way the list was handed over.
    EntityGraph by_adding(c.capacity), by_adopting(c.capacity);
    for (const Entity& e : c.before) {
      ASSERT_TRUE(by_adding.add_node(e).ok());
      ASSERT_TRUE(by_adopting.add_node(e).ok());
    }
    std::vector<Told> want, got;
    // The batch works on a copy, so the callback can read the texts of entity i from c.given
    // whatever the batch has done to its own list.
    std::vector<Entity> added_list = c.given;
    by_adding.add_nodes_each(added_list, [&](std::size_t i, const Result<NodeIndex, GraphError>& node, bool added) {
      if (added) want.push_back({"", "", *node, true});
      // The expected texts come from the untouched input list, whereas the adopting side below has
      // to read them from the entity it is handed. Comparing the two shows that a refused or
      // repeated entity arrives with its texts intact.
      if (!added)
        want.push_back({c.given[i].id, c.given[i].file_path, node.ok() ? std::optional(*node) : std::nullopt});
    });
    by_adopting.adopt_nodes_each(c.given, [&](const Entity& e, const Result<NodeIndex, GraphError>& node, bool added) {
      // An entity that was added may have moved already (a graph with nodes moves it in).
      if (added) got.push_back({"", "", *node, true});
      if (!added) got.push_back({e.id, e.file_path, node.ok() ? std::optional(*node) : std::nullopt});
      // A repeat's kept node is in its place while the later entities are still coming.
      if (node.ok() && !added) {
        EXPECT_EQ(by_adopting.entity(*node).id, e.id);
      }
    });
    // Comparing whole vectors also checks the order of the callbacks, which has to be the order of
    // the given list.
    EXPECT_EQ(got, want);
    ASSERT_EQ(by_adopting.node_count(), by_adding.node_count());
    for (NodeIndex n = 0; n < by_adding.node_count(); ++n) {
      EXPECT_EQ(by_adopting.entity(n).id, by_adding.entity(n).id);
      EXPECT_EQ(by_adopting.entity(n).file_path, by_adding.entity(n).file_path);
      EXPECT_EQ(by_adopting.node_index(by_adding.entity(n).id), n);
    }
    // Looks both ids up again and appends an edge, which shows that the graph can still be
    // extended after the takeover. Each case leaves at least two nodes, so indexes 0 and 1 exist.
    EXPECT_TRUE(by_adopting.add_relation(Relation{by_adding.entity(0).id, by_adding.entity(1).id, RelationKind::Uses})
                    .value()
                    .added());
  }
}

// The ids kept back to back by node name each node's own entity however the nodes came in: one
// by one, in a batch, taken over whole or read from an image, with repeats dropped on the way
// (each dropped repeat must leave no text behind that would shift the later nodes' ids).
TEST(EntityGraph, IdTextIsTheEntityIdOfItsNode) {
  std::vector<Entity> with_repeats;
  // These 90 entities hold 60 distinct ids, and the long one below makes the 61 nodes that each
  // way of building must reach.
  for (int i = 0; i < 90; ++i) with_repeats.push_back(entity("m::n" + std::to_string(i % 3 == 2 ? i - 1 : i)));
  with_repeats.push_back(entity(std::string(300, 'x')));  // longer than any short-text buffer
  const auto one_by_one = [&] {
    EntityGraph g;
    for (const Entity& e : with_repeats) EXPECT_TRUE(g.add_node(e).ok());
    return g;
  };
  const auto batch = [&] {
    EntityGraph g;
    // m::n1 is in the graph first and becomes node 0, so both of its copies in the batch are
    // repeats of an older node. The order of the nodes differs from the other cases but their
    // number does not.
    EXPECT_TRUE(g.add_node(entity("m::n1")).ok());
    // The list is captured by reference and used by the cases that follow, so the batch gets a
    // copy of its own to work on.
    std::vector<Entity> copy = with_repeats;
    EXPECT_TRUE(g.add_nodes(copy).ok());
    return g;
  };
  const auto adopted = [&] {
    EntityGraph g;
    EXPECT_TRUE(g.adopt_nodes(with_repeats).ok());
    return g;
  };
  const auto from_image = [&] {
    EntityGraph g = adopted();
    // Gives the image an edge as well as nodes, so the round trip runs on a graph that has both.
    EXPECT_TRUE(g.add_relation(Relation{"m::n0", "m::n88", RelationKind::Uses}).value().added());
    return EntityGraph::from_image(g.to_image().value()).value();
  };
  const std::vector<std::pair<const char*, std::function<EntityGraph()>>> cases = {
      {"one by one", one_by_one}, {"batch", batch}, {"adopted", adopted}, {"from image", from_image}};
  for (const auto& [name, make] : cases) {
    // Each case builds its graph afresh and compares it with itself: the text kept for node n
    // against the id in entity n. The index alone links the two, so one text too many would shift
    // all nodes after it.
    const EntityGraph g = make();
    ASSERT_EQ(g.node_count(), 61u) << name;
    for (NodeIndex n = 0; n < g.node_count(); ++n) EXPECT_EQ(g.id_text(n), g.entity(n).id) << name << " node " << n;
  }
}

// No space is reserved, so the id lookup has to grow many times over 5000 insertions. The indexes
// are read back only after the last one, which would show an entry lost or changed by an earlier
// growth.
TEST(EntityGraph, IdIndexSurvivesGrowth) {
  EntityGraph g;
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(*g.add_node(entity("n" + std::to_string(i))), static_cast<NodeIndex>(i));
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(g.node_index("n" + std::to_string(i)), static_cast<NodeIndex>(i));
  EXPECT_FALSE(g.node_index("n5000"));
}

// An endpoint is taken as a full id first. Failing that, it must equal everything that follows
// some "::" in an id: one such owner resolves, several are ambiguous and are listed in id order,
// not in the order they were added. So "rate::x::foo" finds nothing in "crate::x::foo", because no
// "::" stands before it.
TEST(EntityGraph, ResolveEndpoint) {
  struct Case {
    Strings ids;
    std::string text;
    R kind;
    std::string resolved;  // Resolved
    Strings candidates;    // Ambiguous
  };
  // In "a:::b" a "::" starts at position 1 and another at position 2, so both ":b" and "b" are
  // valid short names. The empty text resolves to "a::" because nothing follows the "::" there.
  const Case cases[] = {
      {{"a::foo", "b::foo"}, "foo", R::Ambiguous, "", {"a::foo", "b::foo"}},
      {{"b::foo", "a::foo"}, "foo", R::Ambiguous, "", {"a::foo", "b::foo"}},
      {{"a::foo", "b::foo"}, "a::foo", R::Resolved, "a::foo", {}},
      {{"foo", "x::foo"}, "foo", R::Resolved, "foo", {}},  // exact wins
      {{"crate::x::foo"}, "x::foo", R::Resolved, "crate::x::foo", {}},
      {{"crate::x::foo"}, "foo", R::Resolved, "crate::x::foo", {}},
      {{"crate::x::foo"}, "rate::x::foo", R::NotFound, "", {}},
      {{"afoo"}, "foo", R::NotFound, "", {}},
      {{"a::Foo"}, "foo", R::NotFound, "", {}},  // case-sensitive
      {{"a::foo::bar"}, "foo", R::NotFound, "", {}},
      {{"a::"}, "", R::Resolved, "a::", {}},
      {{"a:::b"}, ":b", R::Resolved, "a:::b", {}},  // every "::" counts, overlapping ones too
      {{"a:::b"}, "b", R::Resolved, "a:::b", {}},
      {{"x::ab", "x::a", "y::a"}, "a", R::Ambiguous, "", {"x::a", "y::a"}},
      {{"z::a::b", "a::b", "q::a::b"}, "a::b", R::Resolved, "a::b", {}},
      {{"z::a::b", "q::a::b"}, "a::b", R::Ambiguous, "", {"q::a::b", "z::a::b"}},
  };
  for (const auto& c : cases) {
    EntityGraph g = graph_of(c.ids);
    // Calling through a const reference selects the read-only form of the lookup, which cannot
    // build the index itself.
    const EntityGraph& shared = g;
    // The read-only form scans before the index exists and uses it afterwards; all agree.
    const EndpointResolution scanned = shared.resolve_endpoint(c.text);
    // Has to come after the scan above, otherwise both read-only calls would use the index and the
    // scan would go unchecked.
    g.build_suffix_index();
    const EndpointResolution results[] = {scanned, shared.resolve_endpoint(c.text), g.resolve_endpoint(c.text)};
    for (const auto& r : results) {
      EXPECT_EQ(r.kind, c.kind) << c.text << " in " << ::testing::PrintToString(c.ids);
      // The node is only compared when the case resolves; for the other kinds there is no node to
      // speak of, and the candidates are checked instead.
      if (c.kind == R::Resolved) {
        EXPECT_EQ(g.entity(r.node).id, c.resolved) << c.text;
      }
      EXPECT_EQ(r.candidates, c.candidates) << c.text;
    }
    // A batch of relations resolves the endpoints that are no id all at once, the same way.
    Strings with_origin = c.ids;
    // Provides a valid other end for the relations. Its last part, "origin", matches none of the
    // texts in the table, so it changes no result.
    with_origin.push_back("src::origin");
    EntityGraph batch = graph_of(with_origin);
    // The text is the target of the first relation and the source of the second, so one batch
    // shows how it is resolved in both places.
    const std::vector<Relation> relations = {{"src::origin", c.text, RelationKind::Calls},
                                             {c.text, "src::origin", RelationKind::Uses}};
    std::vector<AddRelationOutcome> refused;
    ASSERT_TRUE(batch.add_relations(relations, [&](std::size_t, AddRelationOutcome o) { refused.push_back(o); }).ok());
    if (c.kind == R::Resolved) {
      EXPECT_TRUE(refused.empty()) << c.text;
      ASSERT_EQ(batch.edge_count(), 2u) << c.text;
      EXPECT_EQ(batch.relation_record(0)->to, c.resolved) << c.text;
      EXPECT_EQ(batch.relation_record(1)->from, c.resolved) << c.text;
    } else {
      ASSERT_EQ(refused.size(), 2u) << c.text;
      const bool ambiguous = c.kind == R::Ambiguous;
      // The first refusal concerns the target and the second the source, following the order of
      // the two relations. Both must name the same candidates as the single lookup.
      EXPECT_EQ(refused[0].kind, ambiguous ? K::AmbiguousTarget : K::MissingTarget) << c.text;
      EXPECT_EQ(refused[1].kind, ambiguous ? K::AmbiguousSource : K::MissingSource) << c.text;
      for (const AddRelationOutcome& o : refused) EXPECT_EQ(o.candidates, c.candidates) << c.text;
    }
  }
}

// A lookup that has been answered once must not be answered from memory after a new owner arrives.
// The owner count of "foo" goes from one to two to three, with a lookup after each step, so that
// the remembered result is out of date each time.
TEST(EntityGraph, SuffixIndexSeesNodesAddedLater) {
  EntityGraph g = graph_of({"a::foo"});
  EXPECT_EQ(g.resolve_endpoint("foo").kind, R::Resolved);  // builds the index
  ASSERT_TRUE(g.add_node(entity("b::foo")).ok());
  const auto r = g.resolve_endpoint("foo");
  EXPECT_EQ(r.kind, R::Ambiguous);
  EXPECT_EQ(r.candidates, (Strings{"a::foo", "b::foo"}));
  EXPECT_EQ(g.resolve_endpoint("foo").candidates, r.candidates);  // the remembered order
  ASSERT_TRUE(g.add_node(entity("0::foo")).ok());                 // a third owner, first in id order
  EXPECT_EQ(g.resolve_endpoint("foo").candidates, (Strings{"0::foo", "a::foo", "b::foo"}));
  ASSERT_TRUE(g.add_node(entity("c::bar")).ok());
  // A short name that had no owner when the index was built must be found too, not only further
  // owners of a known one.
  EXPECT_EQ(g.entity(g.resolve_endpoint("bar").node).id, "c::bar");
}

// Insertion order is not id order here: m1 is added before m10, but "m10::new" sorts before
// "m1::new" because '0' is less than ':'. The check for sorted candidates would therefore fail on
// plain insertion order.
TEST(EntityGraph, SuffixIndexManyOwnersOfOneName) {
  EntityGraph g;
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(g.add_node(entity("m" + std::to_string(i) + "::new")).ok());
  ASSERT_TRUE(g.add_node(entity("only::unique")).ok());
  const auto r = g.resolve_endpoint("new");
  ASSERT_EQ(r.kind, R::Ambiguous);
  EXPECT_EQ(r.candidates.size(), 3000u);
  EXPECT_TRUE(std::is_sorted(r.candidates.begin(), r.candidates.end()));
  // A name with a single owner must still resolve next to one with thousands.
  EXPECT_EQ(g.resolve_endpoint("unique").kind, R::Resolved);
}

// The source is judged before the target, and the two are compared only when both resolve. "foo"
// to "crate::foo" is a self edge for this reason: the texts differ, but they lead to the same
// node. The reported endpoint is the text as it was given, not the resolved id.
TEST(EntityGraph, AddRelationOutcomes) {
  EntityGraph g = graph_of({"crate::foo", "a::bar", "b::bar", "crate::baz"});
  struct Case {
    std::string from, to;
    K kind;
    std::string endpoint;
    Strings candidates;
  };
  const Case cases[] = {
      {"nope", "also-nope", K::MissingSource, "nope", {}},  // `to` is not looked at
      {"bar", "nope", K::AmbiguousSource, "bar", {"a::bar", "b::bar"}},
      {"foo", "nope", K::MissingTarget, "nope", {}},
      {"foo", "bar", K::AmbiguousTarget, "bar", {"a::bar", "b::bar"}},
      {"foo", "crate::foo", K::SelfEdge, "foo", {}},
      {"foo", "baz", K::Added, "", {}},
  };
  // All rows share one graph, and only the last one adds an edge. A refused row that left
  // something behind would show in the edge count below.
  for (const auto& c : cases) {
    const AddRelationOutcome o = add(g, c.from, c.to);
    EXPECT_EQ(o.kind, c.kind) << c.from << " -> " << c.to;
    EXPECT_EQ(o.endpoint, c.endpoint) << c.from << " -> " << c.to;
    EXPECT_EQ(o.candidates, c.candidates) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(g.edge_count(), 1u);  // refused relations leave nothing behind
  const auto rec = g.relation_record(0);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->from, "crate::foo");  // resolved ids are stored
  EXPECT_EQ(rec->to, "crate::baz");
  // An index past the last edge gives an empty record instead of an error.
  EXPECT_FALSE(g.relation_record(1));
}

// The default provenance takes its analyzer and confidence from the relation kind, its place from
// the entities, and its detail from the resolved ids, even when the relation was given short
// names.
TEST(EntityGraph, DefaultProvenance) {
  EntityGraph g;
  ASSERT_TRUE(g.add_node(entity("crate::a", EntityKind::Function, "src/a.rs", 3)).ok());
  ASSERT_TRUE(g.add_node(entity("crate::b", EntityKind::Function, "src/b.rs", 9)).ok());
  ASSERT_TRUE(g.add_node(entity("crate::c", EntityKind::Function, "", 5)).ok());
  ASSERT_TRUE(g.add_node(entity("crate::d", EntityKind::Function, "", 6)).ok());

  EXPECT_TRUE(add(g, "a", "b").added());
  EXPECT_EQ(g.relation_provenance("crate::a", "crate::b", RelationKind::Calls),
            (RelationProvenance{"syntax", "src/a.rs", 3, "medium", false, "crate::a --Calls--> crate::b"}));
  // A source without a file takes the target's file and line, even when that is empty too.
  EXPECT_TRUE(add(g, "c", "b", RelationKind::CrateDependsOn).added());
  EXPECT_EQ(g.relation_provenance("crate::c", "crate::b", RelationKind::CrateDependsOn),
            (RelationProvenance{"cargo", "src/b.rs", 9, "high", false, "crate::c --CrateDependsOn--> crate::b"}));
  EXPECT_TRUE(add(g, "c", "d", RelationKind::FieldDependsOn).added());
  EXPECT_EQ(g.relation_provenance("crate::c", "crate::d", RelationKind::FieldDependsOn),
            (RelationProvenance{"schema_fields", "", 6, "high", false, "crate::c --FieldDependsOn--> crate::d"}));

  // Lookups take exact ids and never make a default up.
  EXPECT_FALSE(g.relation_provenance("a", "b", RelationKind::Calls));
  EXPECT_FALSE(g.relation_provenance("crate::a", "crate::b", RelationKind::Uses));
  EXPECT_FALSE(g.relation_provenance("crate::b", "crate::a", RelationKind::Calls));
}

// Each row pairs a relation kind with the analyzer and confidence expected when none were given.
// The analyzer alone does not fix the confidence, so both are checked for each kind.
TEST(EntityGraph, DefaultProvenanceByKind) {
  const std::pair<RelationKind, std::pair<const char*, const char*>> cases[] = {
      {RelationKind::CrateDependsOn, {"cargo", "high"}},
      {RelationKind::FileDefines, {"workspace", "high"}},
      {RelationKind::ModuleContains, {"syntax", "medium"}},
      {RelationKind::Tests, {"syntax", "medium"}},
      {RelationKind::EndpointHandler, {"endpoints", "high"}},
      {RelationKind::CallsEndpoint, {"interfaces", "medium"}},
      {RelationKind::Configures, {"interfaces", "medium"}},
      {RelationKind::DocumentContains, {"docs", "medium"}},
      {RelationKind::HandlesClause, {"pellanql", "medium"}},
      {RelationKind::FeatureTaggedBy, {"features", "medium"}},
      {RelationKind::DispatchesTo, {"dispatch", "high"}},
      {RelationKind::FieldDependsOn, {"schema_fields", "high"}},
      {RelationKind::DocumentContainsExample, {"docs", "medium"}},
  };
  const Entity s = entity("s", EntityKind::File, "s.rs", 1);
  const Entity t = entity("t");
  for (const auto& [kind, want] : cases) {
    // The relation names x and y while the entities are called s and t, so the detail shows that
    // its text comes from the relation and not from the entities.
    const RelationProvenance p = default_relation_provenance(Relation{"x", "y", kind}, s, t);
    EXPECT_EQ(p.analyzer, want.first) << model::relation_kind_name(kind);
    EXPECT_EQ(p.confidence, want.second) << model::relation_kind_name(kind);
    EXPECT_EQ(p.detail, "x --" + std::string(model::relation_kind_name(kind)) + "--> y");
  }
}

// Provenance belongs to the triple of source, target and kind, not to the single edge. Adding a
// parallel edge therefore also changes what the earlier edges of that triple report.
TEST(EntityGraph, ParallelEdgesShareLatestProvenance) {
  EntityGraph g = graph_of({"a", "b"});
  const RelationProvenance first{"one", "1.rs", 1, "low", false, std::nullopt};
  const RelationProvenance second{"two", "2.rs", 2, "high", true, "d"};
  EXPECT_TRUE(add(g, "a", "b", RelationKind::Uses, first).added());
  EXPECT_TRUE(add(g, "a", "b", RelationKind::Uses, second).added());
  EXPECT_EQ(g.edge_count(), 2u);
  EXPECT_EQ(g.relation_provenance("a", "b", RelationKind::Uses), second);
  const GraphSnapshot snap = g.to_snapshot();
  EXPECT_EQ(snap.stats.total_edges, 2u);
  // Parallel edges stay separate entries in the snapshot although they are equal in every field.
  ASSERT_EQ(snap.edges.size(), 2u);
  EXPECT_EQ(snap.edges[0], snap.edges[1]);
  EXPECT_EQ(snap.edges[0].provenance, second);

  // A later addition without provenance records the default again.
  EXPECT_TRUE(add(g, "a", "b", RelationKind::Uses).added());
  EXPECT_EQ(g.relation_provenance("a", "b", RelationKind::Uses)->analyzer, "syntax");
  EXPECT_TRUE(add(g, "a", "b", RelationKind::Uses, first).added());
  EXPECT_EQ(g.relation_provenance("a", "b", RelationKind::Uses), first);
}

// Each of the 299 triples has its own analyzer text, so a mix-up between entries would be seen,
// and none equals the default, so each needs to be stored. Reading starts after the last addition,
// when growth is over.
TEST(EntityGraph, ProvenanceMapSurvivesGrowth) {
  EntityGraph g;
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(g.add_node(entity("n" + std::to_string(i))).ok());
  for (int i = 0; i < 299; ++i) {
    const RelationProvenance p{"a" + std::to_string(i), "", 0, "c", false, std::nullopt};
    ASSERT_TRUE(add(g, "n" + std::to_string(i), "n" + std::to_string(i + 1), RelationKind::Uses, p).added());
  }
  for (int i = 0; i < 299; ++i) {
    const auto p = g.relation_provenance("n" + std::to_string(i), "n" + std::to_string(i + 1), RelationKind::Uses);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->analyzer, "a" + std::to_string(i));
  }
}

// The provenance map only holds triples whose latest provenance is not the default, so the
// sequences that move a triple in and out of it must read back exactly as recorded.
TEST(EntityGraph, ProvenanceSequences) {
  const RelationProvenance odd{"one", "1.rs", 1, "low", false, std::nullopt};
  const RelationProvenance legacy = model::legacy_provenance();
  struct Case {
    const char* name;
    // An empty entry stands for a relation added without provenance, which records the default.
    std::vector<std::optional<RelationProvenance>> given;  // in order, for a -> b Uses
  };
  const Case cases[] = {
      {"defaults only", {std::nullopt, std::nullopt}},
      {"explicit then default", {odd, std::nullopt}},
      {"default then explicit", {std::nullopt, odd}},
      {"legacy", {legacy}},
      {"legacy then default then legacy", {legacy, std::nullopt, legacy}},
      {"explicit then legacy", {odd, legacy}},
  };
  for (const Case& c : cases) {
    EntityGraph g;
    ASSERT_TRUE(g.add_node(entity("a", EntityKind::Function, "a.rs", 3)).ok());
    ASSERT_TRUE(g.add_node(entity("b")).ok());
    ASSERT_TRUE(g.add_node(entity("c")).ok());
    // This becomes edge 0, which is why the loop over the a to b edges starts at 1. Its provenance
    // is checked again at the end, since changes to one triple must not touch another.
    EXPECT_TRUE(add(g, "a", "c", RelationKind::Uses, odd).added());  // keeps the map non-empty
    for (const auto& p : c.given) EXPECT_TRUE(add(g, "a", "b", RelationKind::Uses, p).added()) << c.name;
    // Only the last entry decides the result. If it is empty, the expected value is the default
    // built from the file and line of a.
    const RelationProvenance want =
        c.given.back() ? *c.given.back() : RelationProvenance{"syntax", "a.rs", 3, "medium", false, "a --Uses--> b"};
    EXPECT_EQ(g.relation_provenance("a", "b", RelationKind::Uses), want) << c.name;
    // Every parallel edge has to report the latest value, including those that were added with
    // another one.
    for (EdgeIndex e = 1; e < g.edge_count(); ++e) EXPECT_EQ(g.relation_record(e)->provenance, want) << c.name;
    EXPECT_EQ(g.relation_provenance("a", "c", RelationKind::Uses), odd) << c.name;
  }
}

// A triple no edge joins has no provenance, however many edges its endpoints have.
TEST(EntityGraph, ProvenanceOfAbsentTriple) {
  EntityGraph g = graph_of({"hub", "leaf", "x", "y", "z"});
  // The loop gives hub three outgoing and leaf three incoming edges of kind Calls, none of them
  // joining the two. A lookup has to match source, target and kind together, so finding each part
  // somewhere is not enough.
  for (const char* other : {"x", "y", "z"}) {
    EXPECT_TRUE(add(g, "hub", other, RelationKind::Calls).added());
    EXPECT_TRUE(add(g, other, "leaf", RelationKind::Calls).added());
  }
  EXPECT_TRUE(add(g, "hub", "leaf", RelationKind::Uses).added());
  EXPECT_FALSE(g.relation_provenance("hub", "leaf", RelationKind::Calls));
  EXPECT_FALSE(g.relation_provenance("leaf", "hub", RelationKind::Uses));
  // An id that is not in the graph gives an empty result too, the same as a triple without an
  // edge.
  EXPECT_FALSE(g.relation_provenance("hub", "nowhere", RelationKind::Uses));
  ASSERT_TRUE(g.relation_provenance("hub", "leaf", RelationKind::Uses));
  EXPECT_EQ(g.relation_provenance("hub", "leaf", RelationKind::Uses)->detail, "hub --Uses--> leaf");
  ASSERT_TRUE(g.relation_provenance("y", "leaf", RelationKind::Calls));
}

// A given provenance equal to the default is the default; anything that differs in one field is kept.
TEST(EntityGraph, GivenDefaultProvenance) {
  EntityGraph g;
  ASSERT_TRUE(g.add_node(entity("crate::a", EntityKind::Function, "a.rs", 7)).ok());
  ASSERT_TRUE(g.add_node(entity("crate::b")).ok());
  const RelationProvenance def{"syntax", "a.rs", 7, "medium", false, "crate::a --Calls--> crate::b"};
  // Copies the default and applies one change, so each variant differs from it in exactly one
  // field.
  auto differs = [&](auto change) {
    RelationProvenance p = def;
    change(p);
    return p;
  };
  // The first two changed details are one character longer and one shorter than the default text.
  // They catch a comparison that stops at the end of the shorter one and would wrongly treat them
  // as the default.
  const RelationProvenance variants[] = {
      def,
      differs([](RelationProvenance& p) { p.detail = "crate::a --Calls--> crate::bb"; }),
      differs([](RelationProvenance& p) { p.detail = "crate::a --Calls--> crate::"; }),
      differs([](RelationProvenance& p) { p.detail = std::nullopt; }),
      differs([](RelationProvenance& p) { p.fallback = true; }),
      differs([](RelationProvenance& p) { p.line = 8; }),
      differs([](RelationProvenance& p) { p.analyzer = "docs"; }),
  };
  // All variants go to the same triple in one graph, so each has to replace the one before it. The
  // last edge is always the one just added, hence edge_count() - 1.
  for (const RelationProvenance& p : variants) {
    EXPECT_TRUE(add(g, "a", "b", RelationKind::Calls, p).added());
    EXPECT_EQ(g.relation_provenance("crate::a", "crate::b", RelationKind::Calls), p) << p.detail.value_or("-");
    EXPECT_EQ(g.relation_record(g.edge_count() - 1)->provenance, p);
  }
}

// The batch form gives what one add_relation call per relation gives: the same outcomes in order,
// the same edges, and the same snapshot.
TEST(EntityGraph, BatchMatchesSingleAdds) {
  const Strings ids = {"crate::a::foo", "crate::b::foo", "crate::a::bar", "x::solo", "top"};
  std::vector<Relation> relations;
  const char* texts[] = {"crate::a::foo", "foo", "bar", "solo", "a::bar", "missing", "top", "x::solo", "rate::a::bar"};
  const RelationKind kinds[] = {RelationKind::Calls, RelationKind::Uses};
  for (const char* from : texts) {
    // The kind is picked from the list's size before the push, so calls and uses simply alternate.
    for (const char* to : texts) relations.push_back(Relation{from, to, kinds[relations.size() % 2]});
  }
  // Adds a long run of parallel edges of a kind not used above, so one triple has 40 of them.
  for (int round = 0; round < 40; ++round) relations.push_back(Relation{"top", "solo", RelationKind::Tests});

  EntityGraph single = graph_of(ids);
  std::vector<std::pair<std::size_t, AddRelationOutcome>> want;
  for (std::size_t i = 0; i < relations.size(); ++i) {
    AddRelationOutcome o = add(single, relations[i].from, relations[i].to, relations[i].kind);
    // Only refusals are kept, together with the position of their relation, because the batch
    // reports only those to its callback.
    if (!o.added()) want.emplace_back(i, o);
  }
  EntityGraph batch = graph_of(ids);
  std::vector<std::pair<std::size_t, AddRelationOutcome>> got;
  auto added = batch.add_relations(relations, [&](std::size_t i, AddRelationOutcome o) { got.emplace_back(i, o); });
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(*added, single.edge_count());
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first);
    EXPECT_EQ(got[i].second.kind, want[i].second.kind) << relations[got[i].first].from;
    EXPECT_EQ(got[i].second.endpoint, want[i].second.endpoint);
    EXPECT_EQ(got[i].second.candidates, want[i].second.candidates);
  }
  ASSERT_EQ(batch.edge_count(), single.edge_count());
  for (EdgeIndex e = 0; e < batch.edge_count(); ++e) {
    EXPECT_EQ(batch.edge(e).source, single.edge(e).source);
    EXPECT_EQ(batch.edge(e).target, single.edge(e).target);
  }
  // Both snapshots get the same time, so that the time of generation cannot make them differ.
  const time::Timestamp at{};
  EXPECT_EQ(batch.to_snapshot_at(at), single.to_snapshot_at(at));

  // Records keep their provenance through the batch, as load_from_artifact relies on.
  std::vector<RelationRecord> records = {
      {"crate::a::foo", "top", RelationKind::Uses, RelationProvenance{"one", "1.rs", 1, "low", false, std::nullopt}},
      {"foo", "top", RelationKind::Uses, model::legacy_provenance()},
      {"x::solo", "top", RelationKind::Uses, model::legacy_provenance()},
  };
  EntityGraph loaded = graph_of(ids);
  std::vector<std::size_t> refused;
  // The record at position 1 is refused because "foo" has two owners. The records after it are
  // still added, so the result is 2.
  ASSERT_EQ(*loaded.add_relation_records(records, [&](std::size_t i, AddRelationOutcome) { refused.push_back(i); }),
            2u);
  EXPECT_EQ(refused, std::vector<std::size_t>{1});
  EXPECT_EQ(loaded.relation_provenance("crate::a::foo", "top", RelationKind::Uses)->analyzer, "one");
  EXPECT_EQ(loaded.relation_provenance("x::solo", "top", RelationKind::Uses), model::legacy_provenance());
}

// A graph large enough that its ids are hashed, its endpoints looked up and its lists sorted on
// the pool, in several blocks: every outcome, edge and order is the one of adding one relation at
// a time and of sorting plainly. Ids share long beginnings and some are repeated; endpoints are
// exact, short names with one owner or many, or missing.
TEST(EntityGraph, LargeBatchMatchesSingleAddsAndPlainOrder) {
  constexpr int kIds = 30000;
  std::vector<Entity> entities;
  for (int i = 0; i < kIds; ++i) {
    // Scrambled so that node order is not id order; every 50th id is repeated later.
    const int n = (i * 7919) % kIds;
    // 7919 shares no factor with 30000, so n takes each value below kIds exactly once and the ids
    // made here are distinct.
    entities.push_back(entity("crate::module_" + std::to_string(n % 40) + "::item_" + std::to_string(n)));
    // The repeat follows its original at once and has another kind. With i % 50 this makes 600
    // repeats, none of which may become a node.
    if (i % 50 == 0) entities.push_back(entity(entities.back().id, EntityKind::Struct));
  }
  // Both of these ids are beginnings of all the long ones, so sorting also has to order an id
  // before those that continue it.
  entities.push_back(entity("crate"));
  entities.push_back(entity("c"));
  std::vector<Relation> relations;
  const RelationKind kinds[] = {RelationKind::Calls, RelationKind::Uses, RelationKind::ModuleContains,
                                RelationKind::EnumContains, RelationKind::DispatchesTo};
  for (int i = 0; relations.size() < 300000; ++i) {
    // Builds the same text as the loop over the entities, so each number below kIds names a node
    // that exists.
    const auto id = [&](int k) { return "crate::module_" + std::to_string(k % 40) + "::item_" + std::to_string(k); };
    const int a = (i * 31) % kIds, b = (i * 17 + 5) % kIds;
    std::string from = id(a), to = id(b);
    if (i % 11 == 0) to = "item_" + std::to_string(b);  // one owner
    if (i % 13 == 0) from = "module_" + std::to_string(a % 40) + "::item_" + std::to_string(a);
    // These rules are applied in turn and a later one replaces the text set by an earlier one. At
    // i = 187, divisible by 11 and by 17, the target ends up as "item_missing_187" and not as the
    // short name.
    if (i % 17 == 0) to = "item_missing_" + std::to_string(i);
    if (i % 19 == 0) from = "module_3";  // no id ends in it
    // Sends many edges to a single node, which gives that node a very long list of incoming edges.
    if (i % 23 == 0) to = "c";
    relations.push_back(Relation{from, to, kinds[i % 5]});
    if (i % 7 == 0) relations.push_back(Relation{from, to, kinds[i % 5]});  // a parallel edge
  }

  EntityGraph single;
  for (const Entity& e : entities) ASSERT_TRUE(single.add_node(e).ok());
  std::vector<std::pair<std::size_t, AddRelationOutcome>> want;
  for (std::size_t i = 0; i < relations.size(); ++i) {
    AddRelationOutcome o = add(single, relations[i].from, relations[i].to, relations[i].kind);
    if (!o.added()) want.emplace_back(i, o);
  }

  EntityGraph batch;
  // Both numbers are upper bounds, since repeated entities and refused relations take no place.
  batch.reserve(entities.size(), relations.size());
  std::vector<Entity> moved = entities;
  std::size_t repeats = 0;
  batch.add_nodes_each(moved, [&](std::size_t, const Result<NodeIndex, GraphError>& node, bool added) {
    // A failed ASSERT in here returns from the callback only; the test itself goes on with the
    // next entity.
    ASSERT_TRUE(node.ok());
    repeats += added ? 0 : 1;
  });
  EXPECT_EQ(repeats, entities.size() - single.node_count());
  std::vector<std::pair<std::size_t, AddRelationOutcome>> got;
  auto added = batch.add_relations(relations, [&](std::size_t i, AddRelationOutcome o) { got.emplace_back(i, o); });
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(*added, single.edge_count());
  ASSERT_EQ(got.size(), want.size());
  // Makes sure that the comparison below covers a large number of refusals and does not pass
  // merely because there are few.
  EXPECT_GT(got.size(), 10000u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].first, want[i].first);
    EXPECT_EQ(got[i].second.kind, want[i].second.kind);
    EXPECT_EQ(got[i].second.endpoint, want[i].second.endpoint);
    EXPECT_EQ(got[i].second.candidates, want[i].second.candidates);
  }
  ASSERT_EQ(batch.edge_count(), single.edge_count());
  for (EdgeIndex e = 0; e < batch.edge_count(); ++e) {
    ASSERT_EQ(batch.edge(e).source, single.edge(e).source);
    ASSERT_EQ(batch.edge(e).target, single.edge(e).target);
  }

  // The snapshot's order: nodes by id, edges by source id, kind name and target id, parallel edges
  // in insertion order.
  const EntityGraph::SnapshotOrder order = batch.snapshot_order();
  std::vector<NodeIndex> nodes(batch.node_count());
  std::iota(nodes.begin(), nodes.end(), 0u);
  // Ids are unique within the graph, so no two nodes tie and an unstable sort gives a single
  // possible order.
  std::sort(nodes.begin(), nodes.end(),
            [&](NodeIndex a, NodeIndex b) { return batch.entity(a).id < batch.entity(b).id; });
  EXPECT_EQ(order.nodes, nodes);
  std::vector<EdgeIndex> edges(batch.edge_count());
  std::iota(edges.begin(), edges.end(), 0u);
  const auto key = [&](EdgeIndex e) {
    const EntityGraph::EdgeView v = batch.edge(e);
    // The edge index comes last to settle ties between parallel edges, because std::sort does not
    // keep equal elements in order. The id views point into the graph and hold as long as it is
    // not changed during the sort.
    return std::make_tuple(std::string_view(batch.entity(v.source).id), model::relation_kind_name(v.kind),
                           std::string_view(batch.entity(v.target).id), e);
  };
  std::sort(edges.begin(), edges.end(), [&](EdgeIndex a, EdgeIndex b) { return key(a) < key(b); });
  EXPECT_EQ(order.edges, edges);
}

// Both directions list the latest edge first, so code that wants insertion order has to reverse
// the range. Parallel edges appear once each, as 0 and 3 do here.
TEST(EntityGraph, AdjacencyNewestFirst) {
  EntityGraph g = graph_of({"a", "b", "c"});
  EXPECT_TRUE(add(g, "a", "b", RelationKind::Uses).added());   // edge 0
  EXPECT_TRUE(add(g, "a", "c", RelationKind::Calls).added());  // edge 1
  EXPECT_TRUE(add(g, "c", "b", RelationKind::Uses).added());   // edge 2
  EXPECT_TRUE(add(g, "a", "b", RelationKind::Uses).added());   // edge 3, parallel to 0
  EXPECT_EQ(collect(g.outgoing(0)), (std::vector<EdgeIndex>{3, 1, 0}));
  EXPECT_EQ(collect(g.incoming(1)), (std::vector<EdgeIndex>{3, 2, 0}));
  EXPECT_EQ(collect(g.outgoing(1)), (std::vector<EdgeIndex>{}));
  EXPECT_TRUE(g.incoming(0).empty());
  const auto e = g.edge(2);
  EXPECT_EQ(e.source, 2u);
  EXPECT_EQ(e.target, 1u);
  EXPECT_EQ(e.kind, RelationKind::Uses);
}

TEST(EntityGraph, CapacityLimitIsAnError) {
  // The same limit applies to nodes and to edges, each counted on its own: two nodes and then two
  // edges fit before either add fails.
  EntityGraph g(2);
  ASSERT_TRUE(g.add_node(entity("a")).ok());
  ASSERT_TRUE(g.add_node(entity("b")).ok());
  EXPECT_EQ(*g.add_node(entity("a")), 0u);  // an existing id still answers
  auto r = g.add_node(entity("c"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, GraphError::Kind::TooManyNodes);
  EXPECT_EQ(g.node_count(), 2u);

  ASSERT_TRUE(g.add_relation(Relation{"a", "b", RelationKind::Uses}).ok());
  ASSERT_TRUE(g.add_relation(Relation{"b", "a", RelationKind::Uses}).ok());
  auto full = g.add_relation(Relation{"a", "b", RelationKind::Calls});
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().kind, GraphError::Kind::TooManyEdges);
  EXPECT_EQ(g.edge_count(), 2u);
  // The refused edge must leave no provenance behind, or a lookup would report a relation that no
  // edge backs.
  EXPECT_FALSE(g.relation_provenance("a", "b", RelationKind::Calls));
  // Refusals that add nothing are still reported as outcomes.
  auto missing = g.add_relation(Relation{"zzz", "a", RelationKind::Calls});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->kind, K::MissingSource);
}

// Nodes and edges are added out of order on purpose. Ids compare byte by byte, so "M" comes before
// "m::a", although it was added last.
TEST(EntityGraph, SnapshotOrderAndStats) {
  EntityGraph g;
  ASSERT_TRUE(g.add_node(entity("m::b", EntityKind::Struct)).ok());
  ASSERT_TRUE(g.add_node(entity("m::a", EntityKind::Function)).ok());
  ASSERT_TRUE(g.add_node(entity("m::c", EntityKind::Function)).ok());
  ASSERT_TRUE(g.add_node(entity("M", EntityKind::Module)).ok());
  EXPECT_TRUE(add(g, "m::a", "m::b", RelationKind::Uses).added());
  EXPECT_TRUE(add(g, "m::a", "m::c", RelationKind::Calls).added());
  EXPECT_TRUE(add(g, "M", "m::c", RelationKind::ModuleContains).added());
  EXPECT_TRUE(add(g, "m::a", "m::b", RelationKind::Calls).added());
  // By declaration order EnumContains (3) precedes DispatchesTo (18); by name it follows.
  EXPECT_TRUE(add(g, "m::b", "m::c", RelationKind::EnumContains).added());
  EXPECT_TRUE(add(g, "m::b", "m::a", RelationKind::DispatchesTo).added());

  const GraphSnapshot snap = g.to_snapshot_at(time::Timestamp{1740821405, 123400000});
  EXPECT_EQ(snap.schema_version, 4u);
  EXPECT_EQ(snap.generated_at, "2025-03-01T09:30:05.123400+00:00");
  Strings nodes;
  for (const auto& n : snap.nodes) nodes.push_back(n.id);
  EXPECT_EQ(nodes, (Strings{"M", "m::a", "m::b", "m::c"}));
  Strings edges;
  for (const auto& e : snap.edges)
    edges.push_back(e.from + " " + std::string(model::relation_kind_name(e.kind)) + " " + e.to);
  // Edges go by source id, then kind name, then target id. Hence both Calls edges of m::a come
  // before its Uses edge, which was added first.
  EXPECT_EQ(edges, (Strings{"M ModuleContains m::c", "m::a Calls m::b", "m::a Calls m::c", "m::a Uses m::b",
                            "m::b DispatchesTo m::a", "m::b EnumContains m::c"}));
  EXPECT_EQ(snap.stats.total_nodes, 4u);
  EXPECT_EQ(snap.stats.total_edges, 6u);
  // The counts are keyed by kind name and hold only the kinds that occur; others are left out
  // instead of being listed with 0.
  EXPECT_EQ(snap.stats.nodes_by_kind, (std::map<std::string, uint64_t>{{"Function", 2}, {"Module", 1}, {"Struct", 1}}));
  EXPECT_EQ(snap.stats.edges_by_kind,
            (std::map<std::string, uint64_t>{
                {"Calls", 2}, {"DispatchesTo", 1}, {"EnumContains", 1}, {"ModuleContains", 1}, {"Uses", 1}}));
  // The graph is unchanged by taking a snapshot.
  EXPECT_EQ(g.relation_record(0)->to, "m::b");
}

// The fraction is written with 0, 3, 6 or 9 digits, whichever is the fewest that loses nothing.
// 123400000 ns needs four digits and so gets six, .123400, while a single nanosecond needs all
// nine.
TEST(EntityGraph, GeneratedAtFraction) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "2025-03-01T09:30:05+00:00"},
      {100000000, "2025-03-01T09:30:05.100+00:00"},
      {123400000, "2025-03-01T09:30:05.123400+00:00"},
      {123456000, "2025-03-01T09:30:05.123456+00:00"},
      {1, "2025-03-01T09:30:05.000000001+00:00"},
  };
  EntityGraph g;
  for (const auto& [nanos, want] : cases) {
    EXPECT_EQ(g.to_snapshot_at(time::Timestamp{1740821405, nanos}).generated_at, want);
  }
}

// Empty lists and maps are written out rather than dropped, and comparing the whole text also
// fixes the order of the fields and the indentation.
TEST(EntityGraph, EmptySnapshotJson) {
  EntityGraph g;
  const GraphSnapshot snap = g.to_snapshot_at(time::Timestamp{0, 0});
  EXPECT_EQ(json::to_pretty(to_json_value(snap)), R"({
  "schema_version": 4,
  "generated_at": "1970-01-01T00:00:00+00:00",
  "stats": {
    "total_nodes": 0,
    "total_edges": 0,
    "nodes_by_kind": {},
    "edges_by_kind": {}
  },
  "nodes": [],
  "edges": []
})");
}

TEST(EntityGraph, SnapshotJsonRecords) {
  EntityGraph g = graph_of({"a", "b"});
  EXPECT_TRUE(add(g, "a", "b", RelationKind::Uses, model::legacy_provenance()).added());
  EXPECT_TRUE(add(g, "b", "a", RelationKind::Uses).added());
  const json::Value v = to_json_value(g.to_snapshot_at(time::Timestamp{0, 0}));
  EXPECT_EQ(json::to_compact(*v.find("edges")),
            R"([{"from":"a","to":"b","kind":"Uses"},{"from":"b","to":"a","kind":"Uses","provenance":)"
            R"({"analyzer":"syntax","file_path":"","line":0,"confidence":"medium","fallback":false,)"
            R"("detail":"b --Uses--> a"}}])");
  EXPECT_EQ(json::to_compact(*v.find("stats")),
            R"({"total_nodes":2,"total_edges":2,"nodes_by_kind":{"Function":2},"edges_by_kind":{"Uses":2}})");
}

// A lower rank comes from an exact name only: case counts, blanks are not trimmed, and an unknown
// or empty name gets 10. Similar names can rank differently, as "implemented_by" gives 2 but
// "implements" and "implemented_by_clause" give 6, so the rank cannot be worked out from a part of
// the name.
TEST(LinkRelationRank, Names) {
  const std::pair<const char*, unsigned> cases[] = {
      {"tests", 0},
      {"tested_by", 0},
      {"calls", 1},
      {"called_by", 1},
      {"dispatches_to", 1},
      {"dispatched_by", 1},
      {"feature", 2},
      {"linked_entity", 2},
      {"implemented_by", 2},
      {"implements_feature", 2},
      {"describes", 3},
      {"documented_by", 3},
      {"documents_clause", 3},
      {"documented_by_clause", 3},
      {"handled_by", 4},
      {"calls_endpoint", 4},
      {"handles_clause", 4},
      {"handles_endpoint", 4},
      {"handled_by_clause", 4},
      {"configures", 5},
      {"configured_by", 5},
      {"field_used_by", 5},
      {"depends_on_field", 5},
      {"implements", 6},
      {"implements_clause", 6},
      {"implemented_by_clause", 6},
      {"uses", 8},
      {"used_by", 8},
      {"dependent_crate", 9},
      {"depends_on_crate", 9},
      {"Calls", 10},
      {"features", 10},
      {" calls", 10},
      {"", 10},
      {"use", 10},
      {"tests ", 10},
  };
  for (const auto& [name, rank] : cases) EXPECT_EQ(link_relation_rank(name), rank) << '"' << name << '"';
}

}  // namespace
}  // namespace vellix::graph
