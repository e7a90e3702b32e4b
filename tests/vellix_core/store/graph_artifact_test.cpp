// The graph artifact: round trip, read errors, and loading a stored graph into an EntityGraph.
#include <gtest/gtest.h>

#include "base/cbor.hpp"
#include "base/os/fs.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/records.hpp"
#include "vellix_core/store/redaction.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_core/store/writer.hpp"

namespace graph_artifact_test {

namespace g = vellix::graph;
namespace os = vellix::os;
namespace vxb = vellix::vxb;
using g::model::EntityKind;
using g::model::RelationKind;

class GraphArtifact : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = os::make_temp_dir("graph-artifact-");
    ASSERT_TRUE(d.ok());
    dir_ = d.value();
  }
  void TearDown() override { (void)os::remove_tree(dir_); }
  std::string dir_;
};

g::model::Entity entity(std::string id, EntityKind kind, std::string file) {
  g::model::Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = std::move(file);
  e.line = 3;
  e.description = "an entity";
  return e;
}

g::GraphSnapshot sample() {
  g::EntityGraph graph;
  EXPECT_TRUE(graph.add_node(entity("app", EntityKind::Crate, "Cargo.toml")).ok());
  EXPECT_TRUE(graph.add_node(entity("app::run", EntityKind::Function, "src/lib.rs")).ok());
  EXPECT_TRUE(graph.add_node(entity("app::helper", EntityKind::Function, "src/lib.rs")).ok());
  EXPECT_TRUE(graph.add_relation({"app::run", "helper", RelationKind::Calls}).ok());
  g::model::RelationProvenance custom{"custom", "src/lib.rs", 9, "high", true, std::string("hand-made")};
  EXPECT_TRUE(graph.add_relation({"app", "app::run", RelationKind::ModuleContains}, custom).ok());
  return graph.to_snapshot();
}

TEST_F(GraphArtifact, RoundTripAndFlags) {
  const std::string path = dir_ + "/graph.vx";
  const g::GraphSnapshot snap = sample();
  ASSERT_TRUE(vxb::write_graph_snapshot_artifact(path, snap).ok());
  auto back = vxb::read_graph_snapshot_artifact(path);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), snap);
  auto bytes = os::read_file(path, 1 << 20).value();
  EXPECT_EQ(static_cast<uint8_t>(bytes[10]), 0x01);
  EXPECT_EQ(static_cast<uint8_t>(bytes[5]), 1);
}

TEST_F(GraphArtifact, UncompressedPayloadReadsAlike) {
  // Writers compress, but a container that stores its payload as it is (flags 0x00) is valid.
  const g::GraphSnapshot snap = sample();
  auto payload = vellix::cbor::encode(g::to_json_value(snap));
  auto bytes = vxb::encode_container(vxb::ArtifactKind::Graph, 4, 0x00, payload);
  ASSERT_TRUE(bytes.ok());
  const std::string path = dir_ + "/graph.vx";
  ASSERT_TRUE(vxb::write_file_atomically(path, bytes.value()).ok());
  auto back = vxb::read_graph_snapshot_artifact(path);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), snap);
}

TEST_F(GraphArtifact, ReadErrors) {
  auto missing = vxb::read_graph_snapshot_artifact(dir_ + "/none.vx");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().not_found());

  vellix::json::Object doc;
  doc.set("schema_version", 1);
  ASSERT_TRUE(vxb::write_json_value_artifact_file(dir_ + "/doc_tree.vx", vxb::ArtifactKind::DocTree, 4,
                                                  vellix::json::Value(std::move(doc)))
                  .ok());
  auto mismatch = vxb::read_graph_snapshot_artifact(dir_ + "/doc_tree.vx");
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().message, "artifact kind mismatch: expected graph, found doc_tree");

  vellix::json::Object no_nodes;
  no_nodes.set("schema_version", 4);
  no_nodes.set("generated_at", "2025-01-01T00:00:00+00:00");
  no_nodes.set("stats", vellix::json::Value::object());
  ASSERT_TRUE(vxb::write_json_value_artifact_file(dir_ + "/bad.vx", vxb::ArtifactKind::Graph, 4,
                                                  vellix::json::Value(std::move(no_nodes)))
                  .ok());
  auto bad = vxb::read_graph_snapshot_artifact(dir_ + "/bad.vx");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message.rfind("payload decode failed: ", 0), 0u) << bad.error().message;
}

TEST_F(GraphArtifact, LoadKeepsStoredProvenanceAndDropsUnresolvableEdges) {
  g::GraphSnapshot snap = sample();
  snap.stats.total_nodes = 999;  // stats that disagree with the lists are ignored
  g::model::RelationRecord dangling;
  dangling.from = "app";
  dangling.to = "nowhere::at_all";
  dangling.kind = RelationKind::Uses;
  snap.edges.push_back(dangling);
  const std::string path = dir_ + "/graph.vx";
  ASSERT_TRUE(vxb::write_graph_snapshot_artifact(path, snap).ok());

  auto loaded = g::EntityGraph::load_from_artifact(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(loaded->node_count(), 3u);
  EXPECT_EQ(loaded->edge_count(), 2u);
  auto prov = loaded->relation_provenance("app", "app::run", RelationKind::ModuleContains);
  ASSERT_TRUE(prov.has_value());
  EXPECT_EQ(prov->analyzer, "custom");
  EXPECT_EQ(prov->detail, std::optional<std::string>("hand-made"));
  // The re-taken snapshot holds the same records as stored, except the dropped edge.
  g::GraphSnapshot again = loaded->to_snapshot();
  EXPECT_EQ(again.nodes, sample().nodes);
  EXPECT_EQ(again.edges, sample().edges);
}

// The record-by-record writer gives the bytes of the stored value tree, also when each record is
// redacted on its own: the same strings replaced and the same count, whether a rule hits the
// time stamp, ids (nodes and edge ends), optional members or a provenance.
TEST_F(GraphArtifact, RecordByRecordWriterEqualsTheValueTree) {
  g::EntityGraph graph;
  g::model::Entity crate = entity("app", EntityKind::Crate, "Cargo.toml");
  crate.description = "the secret crate";
  crate.end_line = 40;
  g::model::Entity run = entity("app::run", EntityKind::Function, "src/secret.rs");
  run.signature = "fn run(secret: &str)";
  run.spec_ids = {"S-1", "S-2"};
  run.stmt_fields = {{"token", std::string("kept secret")}};
  ASSERT_TRUE(graph.add_node(crate).ok());
  ASSERT_TRUE(graph.add_node(run).ok());
  ASSERT_TRUE(graph.add_node(entity("app::helper", EntityKind::Function, "src/lib.rs")).ok());
  ASSERT_TRUE(graph.add_relation({"app::run", "helper", RelationKind::Calls}).ok());
  ASSERT_TRUE(graph.add_relation({"app::run", "app::helper", RelationKind::Uses}).ok());
  g::model::RelationProvenance custom{"custom", "src/lib.rs", 9, "high", true, std::string("a secret detail")};
  ASSERT_TRUE(graph.add_relation({"app", "app::run", RelationKind::ModuleContains}, custom).ok());
  const vellix::time::Timestamp at{1740821405, 5000};

  const struct {
    const char* name;
    std::vector<vellix::redaction::RedactionRule> rules;
  } cases[] = {
      {"no rules", {}},
      {"a word in every kind of member", {{"word", "secret"}}},
      {"the time stamp", {{"year", "2025"}}},
      {"ids and edge ends", {{"id", "app::[a-z]+", "ID"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rules = vellix::redaction::CompiledRules::compile(c.rules);
    vellix::json::Value tree = g::graph_snapshot_to_json_value(graph.to_snapshot_at(at));
    const size_t tree_count = rules.apply(tree);
    size_t count = 0;
    std::string payload;
    g::encode_graph_snapshot_cbor(payload, graph, at, [&](vellix::json::Value& v) { count += rules.apply(v); });
    EXPECT_EQ(payload, vellix::cbor::encode(tree));
    EXPECT_EQ(count, tree_count);
    if (c.rules.empty()) {
      std::string unedited;
      g::encode_graph_snapshot_cbor(unedited, graph, at, {});
      EXPECT_EQ(unedited, payload);
    }
  }

  // Written from the bytes: it reads back as the snapshot, and the digest given is the file's.
  std::string payload;
  g::encode_graph_snapshot_cbor(payload, graph, at, {});
  const std::string path = dir_ + "/graph.vx";
  auto digest = vxb::write_cbor_artifact_file(path, vxb::ArtifactKind::Graph, 4, payload);
  ASSERT_TRUE(digest.ok()) << digest.error().message;
  EXPECT_EQ(digest.value(), vellix::platform::writer::hash_artifact(path).value());
  auto back = vxb::read_graph_snapshot_artifact(path);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value(), graph.to_snapshot_at(at));

  // Stamped again from those bytes (another time, with a fraction and without, so the stamp's
  // length changes too): the bytes the writer gives at that time.
  for (const vellix::time::Timestamp later :
       {vellix::time::Timestamp{1740821999, 0}, vellix::time::Timestamp{1766000000, 123456789}}) {
    std::string expected;
    g::encode_graph_snapshot_cbor(expected, graph, later, {});
    EXPECT_EQ(g::restamp_graph_snapshot_cbor(payload, later), expected);
  }
  // Anything that does not begin as the writer's payload does is refused.
  const std::string schema_key = vellix::cbor::encode(vellix::json::Value("schema_version"));
  const std::string stamp_key = vellix::cbor::encode(vellix::json::Value("generated_at"));
  const std::string five = std::string(1, '\xa5');
  const std::string refused[] = {
      "",
      vellix::cbor::encode(vellix::json::Value(vellix::json::Array{})),
      std::string(1, '\xa4') + payload.substr(1),
      five + stamp_key,
      five + schema_key + vellix::cbor::encode(vellix::json::Value(uint64_t{3})) + stamp_key +
          vellix::cbor::encode(vellix::json::Value("2025-03-01T09:30:05+00:00")),
      five + schema_key + vellix::cbor::encode(vellix::json::Value(uint64_t{4})) + stamp_key +
          vellix::cbor::encode(vellix::json::Value(uint64_t{7})),
      payload.substr(0, 20),
  };
  for (const std::string& bytes : refused) EXPECT_FALSE(g::restamp_graph_snapshot_cbor(bytes, at).has_value());
}

// A graph of more records than the writer encodes in one go: the lists are made in parts on
// several threads, and the bytes are still those of the value tree, records in snapshot order.
TEST_F(GraphArtifact, LargeGraphIsWrittenAsTheValueTree) {
  g::EntityGraph graph;
  constexpr int kNodes = 140000;
  for (int i = 0; i < kNodes; ++i) {
    g::model::Entity e = entity("m" + std::to_string(i % 977) + "::f" + std::to_string(i), EntityKind::Function,
                                "src/f" + std::to_string(i % 31) + ".rs");
    // Every member the record may hold or leave out, and the kinds whose stored form differs.
    if (i % 3 == 0) e.signature = "fn f" + std::to_string(i) + "()";
    if (i % 5 == 1) e.end_line = static_cast<uint64_t>(i) * 1000;
    if (i % 7 == 2) e.spec_ids = {"S-" + std::to_string(i), "T-1"};
    if (i % 11 == 3) e.read_fields = {"a", "b"};
    if (i % 13 == 4) e.stmt_fields = {{"x", std::nullopt}, {"y", std::string("unused")}};
    if (i % 17 == 5) e.kind = EntityKind::Feature;
    if (i % 19 == 6) {
      e.kind = EntityKind::DocSection;
      e.description = "Guide > Part " + std::to_string(i);
    }
    if (i % 23 == 7) e.visibility = g::model::Visibility::Private;
    ASSERT_TRUE(graph.add_node(e).ok());
  }
  const g::model::RelationProvenance custom{"custom", "src/lib.rs", 9, "high", true, std::string("detail")};
  for (int i = 1; i < kNodes; i += 20) {
    const g::model::Relation relation{"m" + std::to_string(i % 977) + "::f" + std::to_string(i),
                                      "m" + std::to_string((i - 1) % 977) + "::f" + std::to_string(i - 1),
                                      i % 3 == 0 ? RelationKind::Uses : RelationKind::Calls};
    ASSERT_TRUE((i % 7 == 0 ? graph.add_relation(relation, custom) : graph.add_relation(relation)).ok());
  }
  const vellix::time::Timestamp at{1740821405, 0};
  std::string payload;
  g::encode_graph_snapshot_cbor(payload, graph, at, {});
  EXPECT_TRUE(payload == vellix::cbor::encode(g::graph_snapshot_to_json_value(graph.to_snapshot_at(at))));
}

// Edges are written straight from the graph, provenance and all: every form a provenance is held
// in must give the bytes of the value tree.
TEST_F(GraphArtifact, EdgesWrittenFromTheGraphEqualTheValueTree) {
  using g::model::RelationProvenance;
  using g::model::RelationRecord;
  const std::string long_id = "app::" + std::string(70000, 'x');  // a four-byte text head, in the detail too
  const struct {
    const char* name;
    std::vector<g::model::Entity> nodes;
    std::vector<RelationRecord> records;        // added as stored records (their provenance kept as given)
    std::vector<g::model::Relation> relations;  // added without provenance (the kind's default)
  } cases[] = {
      {"empty graph", {}, {}, {}},
      {"one node", {entity("app", EntityKind::Crate, "Cargo.toml")}, {}, {}},
      {"a repeated id keeps the first node",
       {entity("app", EntityKind::Crate, "Cargo.toml"), entity("app", EntityKind::Module, "src/lib.rs"),
        entity("app::run", EntityKind::Function, "src/lib.rs")},
       {},
       {{"app", "app::run", RelationKind::ModuleContains}}},
      {"default provenance, located at the target when the source has no file",
       {entity("app", EntityKind::Crate, ""), entity("app::run", EntityKind::Function, "src/lib.rs")},
       {},
       {{"app", "app::run", RelationKind::ModuleContains}, {"app::run", "app", RelationKind::Uses}}},
      {"legacy, kept without detail, kept in the default's shape, and a default after a kept one",
       {entity("a", EntityKind::Module, "src/a.rs"), entity("b", EntityKind::Module, "src/b.rs"),
        entity("c", EntityKind::Module, "src/c.rs")},
       {{"a", "b", RelationKind::Uses, g::model::legacy_provenance()},
        {"b", "c", RelationKind::Calls, RelationProvenance{"mine", "src/x.rs", 7, "low", true, std::nullopt}},
        {"a", "c", RelationKind::Calls,
         RelationProvenance{"syntax", "src/a.rs", 3, "medium", false, std::string("a --Calls--> c")}},
        {"c", "a", RelationKind::Uses, RelationProvenance{"mine", "", 0, "high", false, std::string("d")}}},
       {{"c", "a", RelationKind::Uses}, {"a", "b", RelationKind::Uses}}},
      {"unicode and very long texts",
       {entity("crate::größe", EntityKind::Function, "src/ünï.rs"), entity(long_id, EntityKind::Function, "src/l.rs")},
       {{"crate::größe", long_id, RelationKind::Calls,
         RelationProvenance{"é", std::string(300, 'p'), 1, "ñ", false, std::string(70000, 'd')}}},
       {{long_id, "crate::größe", RelationKind::Calls}, {long_id, "crate::größe", RelationKind::Calls}}},
  };
  const vellix::time::Timestamp at{1740821405, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g::EntityGraph graph;
    for (const g::model::Entity& e : c.nodes) (void)graph.add_node(e);
    std::vector<RelationRecord> records = c.records;
    ASSERT_TRUE(graph.add_relation_records(records).ok());
    for (const g::model::Relation& r : c.relations) ASSERT_TRUE(graph.add_relation(r).ok());
    std::string payload;
    g::encode_graph_snapshot_cbor(payload, graph, at, {});
    EXPECT_TRUE(payload == vellix::cbor::encode(g::graph_snapshot_to_json_value(graph.to_snapshot_at(at))));
  }
}

// The records handed to a sink as they are encoded are the bytes encoded whole, for graphs of no
// records, of a few, and of more runs than the pool makes at once (many tiny entities, and a few
// huge ones); a sink's failure stops the encoding and is what it returns.
TEST_F(GraphArtifact, StreamedRecordsAreTheBytesEncodedWhole) {
  const auto graph_of = [](int nodes, std::size_t description_bytes) {
    g::EntityGraph graph;
    for (int i = 0; i < nodes; ++i) {
      g::model::Entity e = entity("m" + std::to_string(i % 97) + "::f" + std::to_string(i), EntityKind::Function,
                                  "src/f" + std::to_string(i % 13) + ".rs");
      e.description = std::string(description_bytes, static_cast<char>('a' + i % 26));
      if (i % 5 == 1) e.stmt_fields = {{"x", std::nullopt}};
      EXPECT_TRUE(graph.add_node(e).ok());
    }
    for (int i = 1; i < nodes; ++i) {
      EXPECT_TRUE(graph
                      .add_relation({"m" + std::to_string(i % 97) + "::f" + std::to_string(i),
                                     "m" + std::to_string((i - 1) % 97) + "::f" + std::to_string(i - 1),
                                     i % 2 == 0 ? RelationKind::Uses : RelationKind::Calls})
                      .ok());
    }
    return graph;
  };
  const vellix::time::Timestamp at{1740821405, 0};
  const struct {
    const char* name;
    g::EntityGraph graph;
  } cases[] = {
      {"empty graph", g::EntityGraph()},
      {"a few records", graph_of(3, 10)},
      {"many tiny entities", graph_of(150000, 0)},
      {"a few huge entities", graph_of(4, std::size_t{3} << 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string whole;
    g::encode_graph_snapshot_cbor(whole, c.graph, at, {});
    std::string streamed;
    std::size_t calls = 0;
    auto done = g::stream_graph_snapshot_cbor(c.graph, at, [&](std::string_view bytes) -> vellix::Status<os::Error> {
      EXPECT_FALSE(bytes.empty());
      ++calls;
      streamed += bytes;
      return vellix::ok_unit();
    });
    ASSERT_TRUE(done.ok());
    EXPECT_TRUE(streamed == whole);
    // Failing at the first hand-over, and at the last.
    for (const std::size_t fail_at : {std::size_t{1}, calls}) {
      std::size_t seen = 0;
      auto failed = g::stream_graph_snapshot_cbor(c.graph, at, [&](std::string_view) -> vellix::Status<os::Error> {
        if (++seen == fail_at) return vellix::Err(os::invalid_data("disk full"));
        return vellix::ok_unit();
      });
      ASSERT_FALSE(failed.ok());
      EXPECT_EQ(failed.error().message, "disk full");
      EXPECT_EQ(seen, fail_at);
    }
  }
}

}  // namespace graph_artifact_test
