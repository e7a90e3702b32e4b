// Readers of the graph artifact's payload.
#include "vellix_core/graph/records.hpp"

#include "support/record_test_util.hpp"

namespace vellix::graph {
namespace {

using model::Entity;
using model::EntityKind;
using model::RelationKind;
using model::RelationRecord;
using model::Visibility;
using records::testing::expect_errors;
using records::testing::read_ok;

// Feeds JSON text to the readers of snapshots, entities, statement fields, visibilities and
// relations, and checks either the value read or the exact error message. Error cases go through
// expect_errors as pairs of input and message, where "<ok>" stands for input that must be
// accepted. Many shapes are tried as objects and as arrays, whose elements fill the fields by
// position. The last test closes the loop by reading back what the model's writers produce. kStats
// is a complete stats object, spliced in so that a case turns on the rest of the snapshot.
constexpr std::string_view kStats = R"({"total_nodes": 0, "total_edges": 0, "nodes_by_kind": {}, "edges_by_kind": {}})";

TEST(GraphRecords, Snapshot) {
  auto snap = read_ok<GraphSnapshot>(R"({"generated_at": "t", "stats": )" + std::string(kStats) +
                                     R"(, "nodes": [], "edges": []})");
  // The input has no schema_version, so this 1 is the reader's default. It also explains the empty
  // array below failing at length 1: element 0 may be absent, and generated_at is the first one
  // that must be there.
  EXPECT_EQ(snap.schema_version, 1u);
  // A nested error wins over a missing sibling: the first case lacks nodes as well, yet the
  // message names total_nodes inside the stats.
  expect_errors<GraphSnapshot>({
      {R"({"generated_at": "t", "stats": {}, "edges": []})", "missing field `total_nodes`"},
      {R"({"generated_at": "t", "edges": []})", "missing field `stats`"},
      {R"({"generated_at": "t", "stats": )" + std::string(kStats) + R"(, "edges": []})", "missing field `nodes`"},
      {R"(["t"])", "invalid type: string \"t\", expected u32"},
      {R"([])", "invalid length 1, expected struct GraphSnapshot with 5 elements"},
      {R"([4, "t", [0, 0, {}, {}], [], []])", "<ok>"},
      {R"([4, "t", [0, 0, {}], [], []])", "invalid length 3, expected struct GraphStats with 4 elements"},
  });
  // Kind names in the count maps are plain keys, so an unknown one is accepted. The counts are
  // strict, and 1.0 is refused although it is a whole number.
  expect_errors<GraphStats>({
      {R"({"total_nodes": 0, "total_edges": 0, "nodes_by_kind": {"Crate": 1.0}, "edges_by_kind": {}})",
       "invalid type: floating point `1.0`, expected usize"},
      {R"({"total_nodes": 0, "total_edges": 0, "nodes_by_kind": {"NotAKind": 1}, "edges_by_kind": {}})", "<ok>"},
  });
}

TEST(GraphRecords, Entity) {
  // The message lists the kinds in this order, so a kind that is added, renamed or moved must
  // change here too.
  const std::string all23 =
      "one of `Crate`, `Module`, `File`, `Trait`, `Struct`, `Enum`, `EnumVariant`, `Function`, `TypeAlias`, "
      "`Constant`, `ReExport`, `TraitImpl`, `TestFunction`, `ApiEndpoint`, `FrontendSurface`, `ConfigKey`, "
      "`CliCommand`, `EnvVar`, `DesignDoc`, `DocSection`, `PellanQLClause`, `Feature`, `SchemaField`";
  // The kind is pasted in as raw JSON, so a caller passes its own quotes for a string, or an
  // object or null.
  auto base = [](std::string_view kind) {
    return R"({"id": "a::b", "kind": )" + std::string(kind) +
           R"(, "file_path": "f.rs", "line": 3, "description": "", "visibility": "Private"})";
  };
  auto e = read_ok<Entity>(base(R"("PellanQLClause")"));
  EXPECT_EQ(e.kind, EntityKind::PellanQLClause);
  EXPECT_EQ(e.visibility, Visibility::Private);
  EXPECT_FALSE(e.end_line);
  std::string with_meta = base(R"({"Crate": null})");
  // Position 1 is just after the opening brace. The reader accepts both metadata keys without
  // regard to their type, here an object and a number.
  with_meta.insert(1, R"("feature_metadata": {"x": 1}, "document_metadata": 5, )");
  EXPECT_EQ(read_ok<Entity>(with_meta).kind, EntityKind::Crate);
  // For a short array the reported length is the index of the first required element that is
  // absent, not the size of the input. With four elements, end_line at index 4 may be left out, so
  // the reader stops at description, index 5, and reports 5. Seven elements are enough, as the
  // remaining four have defaults.
  expect_errors<Entity>({
      {base(R"("crate")"), "unknown variant `crate`, expected " + all23},
      {base("null"), "invalid type: null, expected string or map"},
      {base(R"({"Crate": 1})"), "invalid type: integer `1`, expected unit"},
      {R"(["a", "Crate", "f", 1, null, "d"])", "invalid length 6, expected struct Entity with 11 elements"},
      {R"(["a", "Crate", "f", 1])", "invalid length 5, expected struct Entity with 11 elements"},
      {R"(["a", "Crate", "f", 1, null, "d", "Public"])", "<ok>"},
      {R"(["a", "Crate", "f", 1, null, "d", "Public", null, [], [], [], {}])",
       "invalid length 12, expected fewer elements in array"},
      {R"({"stmt_fields": ["x"]})", "invalid type: string \"x\", expected struct StmtField"},
  });
  expect_errors<model::StmtField>({
      {R"(["n", "r", 1])", "invalid length 3, expected fewer elements in array"},
      {R"([])", "invalid length 0, expected struct StmtField with 2 elements"},
  });
  // The variant name is checked before its content, so the 5 is not what gets reported.
  auto vis =
      model::deserialize_visibility_from_json_enum_object(records::testing::tree(R"({"public": 5})").as_object());
  ASSERT_FALSE(vis.ok());
  EXPECT_EQ(vis.error().message, "unknown variant `public`, expected one of `Public`, `PublicCrate`, `Private`");
  auto vis2 = model::visibility_from_json_value("Private", json::Value(false));
  ASSERT_FALSE(vis2.ok());
  EXPECT_EQ(vis2.error().message, "invalid type: boolean `false`, expected unit");
  auto vis3 = model::deserialize_visibility_from_json_value(records::testing::tree(R"({"PublicCrate": null})"));
  ASSERT_TRUE(vis3.ok());
  EXPECT_EQ(*vis3, Visibility::PublicCrate);
}

TEST(GraphRecords, RelationRecord) {
  // Without a provenance the reader fills in the legacy one, and the unknown key note is ignored.
  auto legacy = read_ok<RelationRecord>(R"({"from": "a", "to": "b", "kind": "Calls", "note": {"any": [1]}})");
  EXPECT_EQ(legacy.kind, RelationKind::Calls);
  EXPECT_EQ(legacy.provenance, model::legacy_provenance());
  // A kind written as an object may carry an empty map or null as its content. Both mean the same
  // as the bare name.
  EXPECT_EQ(read_ok<RelationRecord>(R"({"from": "a", "to": "b", "kind": {"Calls": {}}})"), legacy);
  EXPECT_EQ(read_ok<RelationRecord>(R"({"from": "a", "to": "b", "kind": {"Calls": null}})"), legacy);
  auto with = read_ok<RelationRecord>(
      R"({"kind": "Uses", "provenance": {"analyzer": "a", "file_path": "", "line": 0, "confidence": "c"}, "from": "x", "to": "y"})");
  EXPECT_FALSE(with.provenance.fallback);
  EXPECT_FALSE(with.provenance.detail);
  // An absent provenance is allowed but a null one is an error. A bad value is reported ahead of
  // an absent key: the case with kind Nope also lacks from, yet the message is about the kind. The
  // record itself must be an object, while the provenance inside it may be an array, whose last
  // two fields can be left out.
  expect_errors<RelationRecord>({
      {R"({"provenance": 5})", "invalid type: integer `5`, expected struct RelationProvenance"},
      {R"({"from": 1, "provenance": null})", "invalid type: null, expected struct RelationProvenance"},
      // The provenance is read first, whatever the key order.
      {R"({"kind": "Nope", "provenance": {"analyzer": "a"}})", "missing field `file_path`"},
      {R"({"from": "a", "kind": "Calls"})", "missing field `to`"},
      {R"({"to": "b", "kind": "Nope"})",
       "unknown variant `Nope`, expected one of `CrateDependsOn`, `FileDefines`, "
       "`ModuleContains`, `EnumContains`, `Implements`, `Uses`, `Calls`, `Tests`, "
       "`EndpointHandler`, `CallsEndpoint`, `Configures`, `DocumentDescribes`, "
       "`DocumentContains`, `ImplementsClause`, `DocumentsClause`, `HandlesClause`, "
       "`FeatureImplementedBy`, `FeatureTaggedBy`, `DispatchesTo`, `FieldDependsOn`, "
       "`DocumentReferencesDocument`, `DocumentDescribesCode`, "
       "`DocumentDescribesFeature`, `DocumentReferencesAdr`, `DocumentCitesContract`, "
       "`DocumentContainsExample`"},
      {R"({"from": "a", "to": "b", "kind": {"Calls": {"x": 1}}})", "invalid type: map, expected unit"},
      {R"({"from": "a", "to": "b", "kind": 6})", "invalid type: integer `6`, expected string or map"},
      {R"(["a", "b", "Calls"])", "invalid type: sequence, expected struct RelationRecord"},
      {R"({"from": "a", "to": "b", "kind": "Calls", "provenance": {"analyzer": "a", "file_path": "", "line": -1, "confidence": "c"}})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"from": "a", "to": "b", "kind": "Calls", "provenance": ["a", "", 0, "c"]})", "<ok>"},
  });
  expect_errors<GraphSnapshot>({
      {R"({"generated_at": "t", "stats": [0, 0, {}, {}], "nodes": [], "edges": [["a", "b", "Calls"]]})",
       "invalid type: sequence, expected struct RelationRecord"},
  });
}

TEST(GraphRecords, ModelWritersReadBack) {
  // The graph model's own writers and these readers agree on every key.
  Entity e;
  e.id = "crate::m";
  e.kind = EntityKind::Feature;
  e.file_path = "src/m.rs";
  e.line = 4;
  // Zero and the empty signature below are present values. They must come back as such and not
  // turn into absent ones.
  e.end_line = 0;
  e.description = "Feature";
  e.signature = "";
  e.spec_ids = {"S-1"};
  e.stmt_fields = {{"a", std::nullopt}, {"b", "unused"}};
  e.read_fields = {"x"};
  auto back = model::deserialize_entity_from_json_value(model::to_json_value(e));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, e);
  RelationRecord rr{"a", "b", RelationKind::DocumentCitesContract, model::legacy_provenance()};
  rr.provenance.line = 1;
  auto rr_back = model::deserialize_relation_record_from_json_value(model::to_json_value(rr));
  ASSERT_TRUE(rr_back.ok()) << rr_back.error().message;
  EXPECT_EQ(*rr_back, rr);
  // The stats do not mention the two edges. Equality after reading therefore also shows that stats
  // are carried as stored and not recounted from the lists.
  GraphSnapshot snap;
  snap.generated_at = "2026-01-01T00:00:00Z";
  snap.nodes = {e};
  snap.edges = {rr, RelationRecord{"b", "a", RelationKind::Calls, model::legacy_provenance()}};
  snap.stats.total_nodes = 1;
  snap.stats.nodes_by_kind = {{"Feature", 1}};
  auto snap_back = deserialize_graph_snapshot_from_json_value(to_json_value(snap));
  ASSERT_TRUE(snap_back.ok()) << snap_back.error().message;
  EXPECT_EQ(*snap_back, snap);
  // The shared table writes the same keys as the model writer, without the derived metadata.
  json::Value table_form = model::entity_to_json_value(e);
  json::Value model_form = model::to_json_value(e);
  // Only this key is removed, so a difference in any other key still fails the comparison.
  model_form.as_object().erase("feature_metadata");
  EXPECT_EQ(table_form, model_form);
  EXPECT_EQ(model::relation_provenance_to_json_value(rr.provenance), model::to_json_value(rr.provenance));
}

}  // namespace
}  // namespace vellix::graph
