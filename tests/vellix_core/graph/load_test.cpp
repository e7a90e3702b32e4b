// Loading a stored graph: the streamed load, which builds the graph while the relations are
// decoded, against the plain one (the whole snapshot read by its checked reader, then built), on
// hand-made payloads in every shape a writer, an older writer or a damaged file can leave: the
// same graph or the same error, whichever path the load takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cbor.hpp"
#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "base/records/cbor_source.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/records.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace load_test {

namespace g = vellix::graph;
namespace json = vellix::json;
namespace os = vellix::os;
namespace vxb = vellix::vxb;
using g::EntityGraph;
using g::model::Entity;
using g::model::EntityKind;
using g::model::RelationKind;
using g::model::RelationProvenance;

// ---- CBOR by hand ----------------------------------------------------------------------------

using Members = std::vector<std::pair<std::string, std::string>>;  // key, encoded value

std::string head(uint8_t major, uint64_t arg) {
  std::string out;
  vellix::cbor::append_head(out, major, arg);
  return out;
}
std::string text(std::string_view s) { return head(3, s.size()) + std::string(s); }
std::string map(const Members& members) {
  std::string out = head(5, members.size());
  for (const auto& [key, value] : members) out += text(key) + value;
  return out;
}
std::string array(const std::vector<std::string>& items) {
  std::string out = head(4, items.size());
  for (const std::string& item : items) out += item;
  return out;
}
std::string encoded(const json::Value& v) { return vellix::cbor::encode(v); }
std::string uint(uint64_t v) { return head(0, v); }
// `depth` arrays, one inside the other, around a zero.
std::string nested(std::size_t depth) { return std::string(depth, '\x81') + std::string(1, '\0'); }

// ---- The stored graph --------------------------------------------------------------------------

Entity entity(std::string id, EntityKind kind, std::string file, uint64_t line) {
  Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = std::move(file);
  e.line = line;
  e.description = "an entity";
  return e;
}

const std::vector<Entity>& entities() {
  static const std::vector<Entity> all = {
      entity("app", EntityKind::Crate, "Cargo.toml", 1),
      entity("app::run", EntityKind::Function, "src/lib.rs", 3),
      entity("app::helper", EntityKind::Function, "src/lib.rs", 9),
      entity("app::util::helper", EntityKind::Function, "src/util.rs", 2),
      // A repeated id: the first entity with it stays.
      entity("app::run", EntityKind::Struct, "src/other.rs", 40),
  };
  return all;
}

std::string node(const Entity& e) { return encoded(g::model::entity_to_json_value(e)); }
std::string nodes_value() {
  std::vector<std::string> items;
  for (const Entity& e : entities()) items.push_back(node(e));
  return array(items);
}

std::string provenance(const RelationProvenance& p) { return encoded(g::model::relation_provenance_to_json_value(p)); }
std::string kind(RelationKind k) { return text(g::model::relation_kind_name(k)); }
std::string relation(std::string_view from, std::string_view to, RelationKind k,
                     std::optional<std::string> stored_provenance = std::nullopt, Members extra = {}) {
  Members m = {{"from", text(from)}, {"kind", kind(k)}, {"to", text(to)}};
  if (stored_provenance) m.emplace_back("provenance", *stored_provenance);
  for (auto& member : extra) m.push_back(std::move(member));
  return map(m);
}

const RelationProvenance kFirst{"rust", "src/lib.rs", 4, "high", false, std::string("first call")};
const RelationProvenance kLater{"rust", "src/lib.rs", 5, "medium", true, std::nullopt};

// Every way a stored relation ends up in the graph: its own provenance, none stored (the legacy
// one), its kind's default written out, a later provenance of the same triple, and relations
// that are dropped (an ambiguous short name, a missing endpoint, a self edge).
std::vector<std::string> relation_items() {
  const RelationProvenance contains =
      g::default_relation_provenance({"app", "app::run", RelationKind::ModuleContains}, entities()[0], entities()[1]);
  return {
      relation("app::run", "app::helper", RelationKind::Calls, provenance(kFirst)),
      relation("run", "app::util::helper", RelationKind::Uses),
      relation("app", "app::run", RelationKind::ModuleContains, provenance(contains)),
      relation("app::run", "app::helper", RelationKind::Calls, provenance(kLater)),
      relation("helper", "app", RelationKind::Uses),
      relation("app::run", "missing::x", RelationKind::Calls),
      relation("app", "app", RelationKind::Uses),
      relation("app::helper", "app::run", RelationKind::Tests, provenance(g::model::legacy_provenance())),
  };
}
std::string edges_value() { return array(relation_items()); }

std::string stats_value() { return encoded(g::to_json_value(g::GraphStats{})); }

// The members of a snapshot as its writer orders them.
Members snapshot_members() {
  return {{"schema_version", uint(4)},
          {"generated_at", text("2026-01-02T03:04:05Z")},
          {"stats", stats_value()},
          {"nodes", nodes_value()},
          {"edges", edges_value()}};
}
Members without(Members m, std::string_view key) {
  std::erase_if(m, [&](const auto& member) { return member.first == key; });
  return m;
}
Members with(Members m, std::string key, std::string value) {
  m.emplace_back(std::move(key), std::move(value));
  return m;
}
// The members with `key` first.
Members leading(Members m, std::string_view key) {
  std::stable_partition(m.begin(), m.end(), [&](const auto& member) { return member.first == key; });
  return m;
}
Members replaced(Members m, std::string_view key, std::string value) {
  for (auto& member : m) {
    if (member.first == key) member.second = value;
  }
  return m;
}

// ---- The two loads ---------------------------------------------------------------------------

// A loaded graph, or the load's error message, as text that two loads can be compared by: each
// node in node order, then each edge in edge order (which also fixes the adjacency lists) with
// the provenance of its triple.
struct Outcome {
  bool ok = false;
  std::string text;
  friend bool operator==(const Outcome&, const Outcome&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << (o.ok ? "graph:\n" : "error: ") << o.text;
  }
};

std::string describe(const EntityGraph& graph) {
  std::string out;
  for (const Entity& e : graph.entities()) out += json::to_compact(g::model::entity_to_json_value(e)) + "\n";
  for (g::EdgeIndex e = 0; e < graph.edge_count(); ++e) {
    const auto edge = graph.edge(e);
    out += graph.entity(edge.source).id + " -" + std::string(g::model::relation_kind_name(edge.kind)) + "-> " +
           graph.entity(edge.target).id + " " +
           json::to_compact(g::model::relation_provenance_to_json_value(graph.edge_provenance(e))) + "\n";
  }
  return out;
}

// The plain load of a payload: the snapshot through its checked reader, then the graph built.
Outcome plain_load(std::string_view payload) {
  auto snapshot = vellix::records::cbor_source::from_cbor<g::GraphSnapshot>(payload);
  if (!snapshot.ok()) return {false, vxb::ContainerError::cbor(snapshot.error().message).message()};
  auto graph = EntityGraph::from_snapshot(std::move(snapshot).value());
  if (!graph.ok()) return {false, graph.error().message};
  return {true, describe(graph.value())};
}

// The streamed load may give up, but a graph it gives is the plain load's graph.
void expect_streamed_agrees(std::string_view payload, const Outcome& plain) {
  if (auto streamed = EntityGraph::load_streamed_payload(payload)) {
    EXPECT_EQ((Outcome{true, describe(*streamed)}), plain);
  }
}

class GraphLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = os::make_temp_dir("graph-load-");
    ASSERT_TRUE(d.ok());
    dir_ = d.value();
  }
  void TearDown() override { (void)os::remove_tree(dir_); }

  // load_from_artifact of the payload in a container with `flags`, and the plain read of the
  // same file: the artifact reader, then the build.
  std::pair<Outcome, Outcome> load_file(std::string_view payload, uint8_t flags) {
    const std::string path = dir_ + "/graph.vx";
    auto bytes = vxb::encode_container(vxb::ArtifactKind::Graph, g::kGraphSnapshotSchemaVersion, flags, payload);
    EXPECT_TRUE(bytes.ok());
    EXPECT_TRUE(vxb::write_file_atomically(path, bytes.value()).ok());
    Outcome loaded, plain;
    if (auto graph = EntityGraph::load_from_artifact(path); graph.ok()) {
      loaded = {true, describe(graph.value())};
    } else {
      loaded = {false, graph.error().message};
    }
    if (auto snapshot = vxb::read_graph_snapshot_artifact(path); !snapshot.ok()) {
      plain = {false, snapshot.error().message};
    } else if (auto graph = EntityGraph::from_snapshot(std::move(snapshot).value()); !graph.ok()) {
      plain = {false, graph.error().message};
    } else {
      plain = {true, describe(graph.value())};
    }
    return {loaded, plain};
  }

  std::string dir_;
};

struct Case {
  const char* name;
  std::string payload;
  bool loads;     // the plain load gives a graph
  bool streamed;  // the streamed load gives it without the plain read
};

std::vector<Case> cases() {
  const Members m = snapshot_members();
  const std::string bad_relation = relation("app::run", "app::helper", RelationKind::Calls, text("not a record"));
  // A relation record whose unknown member nests `depth` arrays deep.
  auto deep = [](std::size_t depth) {
    return array({relation("app::run", "app::helper", RelationKind::Calls, std::nullopt, {{"note", nested(depth)}})});
  };
  // The edges array, first relation, and the note inside it take three levels under the
  // snapshot's map; 256 levels are allowed in all.
  constexpr std::size_t kDeepest = 256 - 3;

  std::vector<Case> out = {
      {"writer order", map(m), true, true},
      {"relations before nodes", map(leading(m, "edges")), true, true},
      {"relations first, nodes last", map(leading(leading(m, "nodes"), "edges")), true, true},
      {"no schema version", map(without(m, "schema_version")), true, true},
      {"empty graph", map(replaced(replaced(m, "nodes", array({})), "edges", array({}))), true, true},
      {"unknown members everywhere",
       map(with(leading(replaced(replaced(m, "nodes",
                                          array({encoded([] {
                                                   auto v = g::model::entity_to_json_value(entities()[0]);
                                                   v.as_object().set("future", json::Value::object());
                                                   return v;
                                                 }()),
                                                 node(entities()[1]), node(entities()[2])})),
                                 "edges",
                                 array({relation("app::run", "app::helper", RelationKind::Calls, provenance(kFirst),
                                                 {{"weight", encoded(json::Value(1.5))}, {"tags", array({text("x")})}}),
                                        relation("app", "app::run", RelationKind::ModuleContains)})),
                        "edges"),
                "comment", map({{"nested", array({uint(1), text("two")})}}))),
       true, true},
      {"relation kind as a one-key map",
       map(replaced(
           m, "edges",
           array({map(
               {{"from", text("app")}, {"to", text("app::run")}, {"kind", map({{"ModuleContains", map({})}})}})}))),
       true, true},
      {"deepest unknown member, relations last", map(replaced(m, "edges", deep(kDeepest))), true, true},
      {"deepest unknown member, relations first", map(leading(replaced(m, "edges", deep(kDeepest)), "edges")), true,
       true},
      {"too deep, relations last", map(replaced(m, "edges", deep(kDeepest + 1))), false, false},
      {"too deep, relations first", map(leading(replaced(m, "edges", deep(kDeepest + 1)), "edges")), false, false},

      // Repeated keys: the later value stands, even where the earlier one could not be read.
      {"nodes twice", map(with(m, "nodes", array({node(entities()[1]), node(entities()[0])}))), true, false},
      {"relations twice, the first unreadable",
       map(leading(with(replaced(m, "edges", array({bad_relation})), "edges", edges_value()), "edges")), true, false},
      {"relations twice around the nodes",
       map(with(leading(m, "edges"), "edges", array({relation("app::helper", "app::run", RelationKind::Calls)}))), true,
       false},
      {"generated_at twice", map(with(m, "generated_at", text("later"))), true, false},
      {"stats twice", map(with(m, "stats", stats_value())), true, false},
      {"schema version twice", map(with(m, "schema_version", uint(3))), true, false},
      {"a relation's target twice",
       map(replaced(
           m, "edges",
           array({relation("app::run", "app", RelationKind::Calls, std::nullopt, {{"to", text("app::helper")}})}))),
       true, false},
      {"a relation's provenance twice, the first unreadable",
       map(replaced(m, "edges",
                    array({relation("app::run", "app::helper", RelationKind::Calls, text("bad"),
                                    {{"provenance", provenance(kFirst)}})}))),
       true, false},
      {"an entity's line twice",
       map(replaced(m, "nodes",
                    array({map({{"id", text("app")},
                                {"kind", text("Crate")},
                                {"file_path", text("Cargo.toml")},
                                {"line", uint(1)},
                                {"description", text("d")},
                                {"visibility", text("Public")},
                                {"line", uint(7)}})}))),
       true, false},
      {"positional snapshot",
       array({uint(4), text("2026-01-02T03:04:05Z"), stats_value(), nodes_value(), edges_value()}), true, false},

      // Refused payloads.
      {"no relations", map(without(m, "edges")), false, false},
      {"no nodes", map(without(m, "nodes")), false, false},
      {"no stats", map(without(m, "stats")), false, false},
      {"no generated_at", map(without(m, "generated_at")), false, false},
      {"schema version beyond u32", map(replaced(m, "schema_version", uint(uint64_t{1} << 32))), false, false},
      {"schema version as text", map(replaced(m, "schema_version", text("4"))), false, false},
      {"relation kind misspelt",
       map(replaced(m, "edges",
                    array({map({{"from", text("app")}, {"to", text("app::run")}, {"kind", text("Callz")}})}))),
       false, false},
      {"relation without a target",
       map(replaced(m, "edges", array({map({{"from", text("app")}, {"kind", kind(RelationKind::Uses)}})}))), false,
       false},
      {"unreadable relation after the nodes", map(replaced(m, "edges", array({bad_relation}))), false, false},
      {"unreadable relation before the nodes", map(leading(replaced(m, "edges", array({bad_relation})), "edges")),
       false, false},
      {"relations not an array", map(replaced(m, "edges", map({}))), false, false},
      {"invalid UTF-8 in an id",
       map(replaced(m, "edges", array({relation("app", std::string("app::\xff"), RelationKind::Uses)}))), false, false},
      {"trailing byte", map(m) + uint(0), false, false},
      {"indefinite-length relations",
       map(replaced(m, "edges", std::string("\x9f") + relation("app", "app::run", RelationKind::Uses) + "\xff")), false,
       false},
      {"integer key", map(m).replace(0, 1, head(5, m.size() + 1)) + uint(1) + uint(2), false, false},

      // Counts that the bytes after them cannot hold.
      {"relation count beyond the input", map(replaced(m, "edges", head(4, uint64_t{1} << 40))), false, false},
      {"relation count beyond the relations, nodes after",
       map(leading(replaced(m, "edges", head(4, 300) + relation("app", "app::run", RelationKind::Uses)), "edges")),
       false, false},
      {"member count beyond the input", head(5, 1000) + map(m).substr(1), false, false},
      {"node count beyond the input", map(replaced(m, "nodes", head(4, uint64_t{1} << 62))), false, false},
      {"id length beyond the input",
       map(replaced(m, "edges", head(4, 1) + head(5, 3) + text("from") + head(3, uint64_t{1} << 32))), false, false},
      {"relation member count beyond the input", map(replaced(m, "edges", head(4, 1) + head(5, uint64_t{1} << 33))),
       false, false},
  };
  return out;
}

TEST_F(GraphLoad, StreamedLoadGivesThePlainGraphOrError) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Outcome plain = plain_load(c.payload);
    EXPECT_EQ(plain.ok, c.loads) << plain;
    const auto streamed = EntityGraph::load_streamed_payload(c.payload);
    EXPECT_EQ(streamed.has_value(), c.streamed);
    expect_streamed_agrees(c.payload, plain);
    for (const uint8_t flags : {uint8_t{0x00}, vxb::kFlagsStructured}) {
      const auto [loaded, plain_file] = load_file(c.payload, flags);
      EXPECT_EQ(loaded, plain_file) << "flags " << int{flags};
      EXPECT_EQ(plain_file.ok, c.loads);
    }
  }
}

TEST_F(GraphLoad, WrittenGraphLoadsStreamed) {
  // What the rebuild writes: a graph's own snapshot, through the artifact writer.
  EntityGraph graph;
  for (const Entity& e : entities()) ASSERT_TRUE(graph.add_node(e).ok());
  ASSERT_TRUE(graph.add_relation({"app::run", "app::helper", RelationKind::Calls}, kFirst).ok());
  ASSERT_TRUE(graph.add_relation({"app", "app::run", RelationKind::ModuleContains}).ok());
  ASSERT_TRUE(graph.add_relation({"run", "app::util::helper", RelationKind::Uses}, g::model::legacy_provenance()).ok());
  const std::string path = dir_ + "/graph.vx";
  ASSERT_TRUE(vxb::write_graph_snapshot_artifact(path, graph.to_snapshot()).ok());
  const std::string payload = encoded(g::to_json_value(graph.to_snapshot()));
  ASSERT_TRUE(EntityGraph::load_streamed_payload(payload).has_value());
  auto loaded = EntityGraph::load_from_artifact(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(describe(loaded.value()), plain_load(payload).text);
  EXPECT_EQ(loaded->to_snapshot_at({}), graph.to_snapshot_at({}));
}

TEST(GraphLoadPayload, RecordsReusedAcrossBatchesCarryNothingOver) {
  // Enough relations for several batches, each record unlike the one before it: with and without
  // a provenance, with and without a detail, and with a provenance kept or the default dropped.
  std::vector<Entity> nodes;
  for (int i = 0; i < 40; ++i) nodes.push_back(entity("c::n" + std::to_string(i), EntityKind::Function, "f.rs", 1));
  std::vector<std::string> rels;
  for (int i = 0; i < 9000; ++i) {
    const std::string from = nodes[i % 40].id, to = nodes[(i * 7 + 1) % 40].id;
    if (from == to) continue;
    const RelationKind k = i % 3 == 0 ? RelationKind::Calls : RelationKind::Uses;
    switch (i % 4) {
      case 0: rels.push_back(relation(from, to, k)); break;
      case 1: rels.push_back(relation(from, to, k, provenance(kFirst))); break;
      case 2: rels.push_back(relation(from, to, k, provenance(kLater))); break;
      default:
        rels.push_back(relation(
            from, to, k,
            provenance(g::default_relation_provenance({from, to, k}, nodes[i % 40], nodes[(i * 7 + 1) % 40]))));
    }
  }
  std::vector<std::string> node_items;
  for (const Entity& e : nodes) node_items.push_back(node(e));
  for (const bool edges_first : {false, true}) {
    Members m = replaced(replaced(snapshot_members(), "nodes", array(node_items)), "edges", array(rels));
    if (edges_first) m = leading(m, "edges");
    const std::string payload = map(m);
    const Outcome plain = plain_load(payload);
    ASSERT_TRUE(plain.ok) << plain;
    const auto streamed = EntityGraph::load_streamed_payload(payload);
    ASSERT_TRUE(streamed.has_value());
    EXPECT_EQ(describe(*streamed), plain.text);
  }
}

TEST(GraphLoadPayload, EveryTruncationIsRefusedAlike) {
  for (const Members& m : {snapshot_members(), leading(snapshot_members(), "edges")}) {
    const std::string payload = map(m);
    for (std::size_t n = 0; n < payload.size(); ++n) {
      SCOPED_TRACE(n);
      const std::string_view cut(payload.data(), n);
      EXPECT_FALSE(plain_load(cut).ok);
      EXPECT_FALSE(EntityGraph::load_streamed_payload(cut).has_value());
    }
  }
}

TEST(GraphLoadPayload, DamagedBytesNeverGiveAnotherGraph) {
  // Each byte replaced by values that change its meaning: a length, a major type, a key or text
  // byte, a break. Wherever the streamed load still gives a graph, it is the plain load's.
  for (const Members& m : {snapshot_members(), leading(snapshot_members(), "edges")}) {
    std::string payload = map(m);
    for (std::size_t i = 0; i < payload.size(); ++i) {
      const char original = payload[i];
      for (const unsigned char v : {0x00, 0x01, 0x18, 0x41, 0x61, 0x80, 0xa0, 0xa1, 0xf6, 0xff}) {
        payload[i] = static_cast<char>(v ^ (original == static_cast<char>(v) ? 0x02 : 0x00));
        // The plain load is needed only where the streamed one gives a graph.
        if (auto streamed = EntityGraph::load_streamed_payload(payload)) {
          EXPECT_EQ((Outcome{true, describe(*streamed)}), plain_load(payload)) << "byte " << i << " = " << int{v};
        }
      }
      payload[i] = original;
    }
  }
}

// ---- The load-ready image ----------------------------------------------------------------------

// Each node's adjacency lists in walk order: what the image rebuilds instead of storing.
std::string adjacency(const EntityGraph& graph) {
  std::string out;
  for (g::NodeIndex n = 0; n < graph.node_count(); ++n) {
    out += graph.entity(n).id + " out:";
    for (const g::EdgeIndex e : graph.outgoing(n)) out += " " + std::to_string(e);
    out += " in:";
    for (const g::EdgeIndex e : graph.incoming(n)) out += " " + std::to_string(e);
    out += "\n";
  }
  return out;
}

void expect_image_round_trip(const EntityGraph& graph) {
  const auto image = graph.to_image();
  ASSERT_TRUE(image.has_value());
  const auto back = EntityGraph::from_image(*image);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(describe(*back), describe(graph));
  EXPECT_EQ(adjacency(*back), adjacency(graph));
  EXPECT_EQ(back->stats(), graph.stats());
  // Lookups work on the rebuilt id index, short names through the suffix index.
  for (const Entity& e : graph.entities()) EXPECT_EQ(back->node_index(e.id), graph.node_index(e.id)) << e.id;
  EXPECT_EQ(back->resolve_endpoint("helper").kind, graph.resolve_endpoint("helper").kind);
  // The ids come ranked, by node and by place, as a byte sort ranks them.
  ASSERT_TRUE(back->ids_ranked());
  std::vector<std::string> ids;
  for (const Entity& e : graph.entities()) ids.push_back(e.id);
  std::sort(ids.begin(), ids.end());
  for (g::NodeIndex n = 0; n < back->node_count(); ++n) {
    const auto rank = static_cast<uint32_t>(std::lower_bound(ids.begin(), ids.end(), back->entity(n).id) - ids.begin());
    EXPECT_EQ(back->id_rank(n), rank) << back->entity(n).id;
    EXPECT_EQ(back->packed_id_rank(back->packed_place(n)), rank) << back->entity(n).id;
  }
  // The packed layout gives each node's edges as its lists do.
  ASSERT_TRUE(back->adjacency_packed());
  for (g::NodeIndex n = 0; n < back->node_count(); ++n) {
    std::vector<g::EdgeIndex> listed(back->outgoing(n).begin(), back->outgoing(n).end());
    std::vector<g::EdgeIndex> packed;
    const uint32_t place = back->packed_place(n);
    EXPECT_EQ(back->packed_node(place), n);
    EXPECT_EQ(back->packed_id(place), back->entity(n).id);
    EXPECT_EQ(back->packed_file(place), back->entity(n).file_path);
    EXPECT_EQ(back->packed_kind(place), back->entity(n).kind);
    for (const auto& p : back->packed_outgoing(place)) {
      packed.push_back(p.edge);
      EXPECT_EQ(back->packed_node(p.other), back->edge(p.edge).target);
      EXPECT_EQ(p.kind, back->edge(p.edge).kind);
    }
    EXPECT_EQ(packed, listed);
    listed.assign(back->incoming(n).begin(), back->incoming(n).end());
    packed.clear();
    for (const auto& p : back->packed_incoming(place)) {
      packed.push_back(p.edge);
      EXPECT_EQ(back->packed_node(p.other), back->edge(p.edge).source);
    }
    EXPECT_EQ(packed, listed);
  }
}

TEST(GraphImage, AddingToAPackedGraphDropsTheLayout) {
  EntityGraph graph;
  for (const Entity& e : entities()) ASSERT_TRUE(graph.add_node(e).ok());
  graph.pack_adjacency();
  ASSERT_TRUE(graph.adjacency_packed());
  ASSERT_TRUE(graph.add_relation({"app", "app::run", RelationKind::ModuleContains}).ok());
  EXPECT_FALSE(graph.adjacency_packed());
  graph.pack_adjacency();
  ASSERT_EQ(graph.packed_incoming(graph.packed_place(*graph.node_index("app::run"))).size(), 1u);
  ASSERT_TRUE(graph.add_node(entity("app::late", EntityKind::Function, "src/lib.rs", 20)).ok());
  EXPECT_FALSE(graph.adjacency_packed());
}

TEST(GraphImage, GivesTheGraphItWasMadeFrom) {
  // Every payload that loads, and the many-batch graph with provenances kept, replaced by a
  // default and left default.
  for (const Case& c : cases()) {
    if (!c.loads) continue;
    SCOPED_TRACE(c.name);
    auto snapshot = vellix::records::cbor_source::from_cbor<g::GraphSnapshot>(c.payload);
    ASSERT_TRUE(snapshot.ok());
    auto graph = EntityGraph::from_snapshot(std::move(snapshot).value());
    ASSERT_TRUE(graph.ok());
    expect_image_round_trip(graph.value());
  }
  EntityGraph graph;
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(graph.add_node(entity("c::n" + std::to_string(i), EntityKind::Function, "f.rs", i)).ok());
  for (int i = 0; i < 3000; ++i) {
    const std::string from = "c::n" + std::to_string(i % 40), to = "c::n" + std::to_string((i * 7 + 1) % 40);
    const RelationKind k = i % 3 == 0 ? RelationKind::Calls : RelationKind::Uses;
    std::optional<RelationProvenance> p;
    if (i % 4 == 1) p = kFirst;
    if (i % 4 == 2) p = g::model::legacy_provenance();
    ASSERT_TRUE(graph.add_relation({from, to, k}, p).ok());
  }
  expect_image_round_trip(graph);
  expect_image_round_trip(EntityGraph());
}

TEST(GraphImage, BytesItDidNotMakeGiveNoGraph) {
  EntityGraph graph;
  for (const Entity& e : entities()) ASSERT_TRUE(graph.add_node(e).ok());
  ASSERT_TRUE(graph.add_relation({"app::run", "app::helper", RelationKind::Calls}, kFirst).ok());
  ASSERT_TRUE(graph.add_relation({"app", "app::run", RelationKind::ModuleContains}).ok());
  const std::string image = graph.to_image().value();
  for (std::size_t n = 0; n < image.size(); ++n) {
    EXPECT_FALSE(EntityGraph::from_image(std::string_view(image).substr(0, n)).has_value()) << "cut at " << n;
  }
  EXPECT_FALSE(EntityGraph::from_image(image + '\0').has_value());
  // An id repeated (the second node's id made the first's) and an entity kind past the kinds.
  EntityGraph pair;
  ASSERT_TRUE(pair.add_node(entity("a::x", EntityKind::Function, "f.rs", 1)).ok());
  ASSERT_TRUE(pair.add_node(entity("a::y", EntityKind::Function, "f.rs", 2)).ok());
  const std::string pair_image = pair.to_image().value();
  ASSERT_TRUE(EntityGraph::from_image(pair_image).has_value());
  std::string repeated = pair_image;
  repeated.replace(repeated.find("a::y"), 4, "a::x");
  EXPECT_FALSE(EntityGraph::from_image(repeated).has_value());
  std::string unknown_kind = pair_image;
  unknown_kind[unknown_kind.find("a::x") + 4] = static_cast<char>(0xff);
  EXPECT_FALSE(EntityGraph::from_image(unknown_kind).has_value());
  // The pair's image ends with its ranks, 0 and 1: one given twice, or past the nodes.
  for (const char second : {'\0', '\2'}) {
    std::string ranks = pair_image;
    ranks[ranks.size() - 4] = second;
    EXPECT_FALSE(EntityGraph::from_image(ranks).has_value()) << int{second};
  }
  // An image of the first form, which kept no ranks.
  std::string first_form = pair_image;
  first_form.replace(0, 8, "VXGIMG01");
  EXPECT_FALSE(EntityGraph::from_image(first_form).has_value());
  EXPECT_FALSE(EntityGraph::from_image(first_form.substr(0, first_form.size() - 8)).has_value());
  // Every single byte changed to anything: no crash, no read past the bytes (the sanitizer run).
  std::string damaged = image;
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    const char original = damaged[i];
    for (const unsigned char v : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
      damaged[i] = static_cast<char>(v);
      if (auto got = EntityGraph::from_image(damaged)) {
        EXPECT_LE(got->node_count(), graph.node_count());
      }
    }
    damaged[i] = original;
  }
}

}  // namespace load_test
