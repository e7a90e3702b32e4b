// Every stored record and report written through its table reads back to the same value, from
// CBOR (streamed and through a tree) and from pretty JSON text.
#include <gtest/gtest.h>

#include "base/cbor.hpp"
#include "base/json/write.hpp"
#include "base/records/cbor_source.hpp"
#include "base/records/text.hpp"
#include "doc_tree/doc_tree.hpp"
#include "vellix_core/checks/manage/layers.hpp"
#include "vellix_core/checks/quality/trends.hpp"
#include "vellix_core/checks/workflow_bench.hpp"
#include "vellix_core/graph/preflight_report.hpp"
#include "vellix_core/graph/records.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"
#include "vellix_core/registries/manage/registry_io_features.hpp"
#include "vellix_core/search/llm.hpp"
#include "vellix_core/store/doc_tree_cache.hpp"
#include "vellix_core/store/incremental_manifest.hpp"
#include "vellix_core/store/trends.hpp"
#include "vellix_core/store/writer.hpp"

namespace vellix {
namespace {

namespace r = records::read;

// The record becomes one json::Value tree, and three read paths start from it: CBOR bytes read
// straight into R, the same bytes decoded to a tree first, and pretty JSON text. Each result is
// compared with rec by R's operator==, so a member which that operator leaves out could get lost
// without a failure here. Since all record types pass through these same lines, `what` is the part
// of a message that tells which one broke.
template <class R>
void expect_round_trip(const R& rec, const char* what) {
  json::Value v = r::write_record(r::table_of<R>(), &rec);
  std::string bytes = cbor::encode(v);
  auto streamed = records::cbor_source::from_cbor<R>(bytes);
  // A fatal assertion leaves just this helper, so the calling test goes on with its next record.
  // It has to stand before the dereference below, which needs a value.
  ASSERT_TRUE(streamed.ok()) << what << ": " << streamed.error().message;
  EXPECT_TRUE(*streamed == rec) << what << " (CBOR stream)";
  auto tree = cbor::decode(bytes);
  ASSERT_TRUE(tree.ok()) << what;
  // The decoded tree is handed over by move and must not be read afterwards. The tree v is
  // separate and still intact for the JSON text below.
  auto via_tree = r::from_value<R>(std::move(tree).value());
  ASSERT_TRUE(via_tree.ok()) << what << ": " << via_tree.error().message;
  EXPECT_TRUE(*via_tree == rec) << what << " (CBOR tree)";
  std::string text = json::to_pretty(v);
  auto from_text = records::text::from_json_text<R>(text);
  ASSERT_TRUE(from_text.ok()) << what << ": " << from_text.error().message << "\n" << text;
  EXPECT_TRUE(*from_text == rec) << what << " (pretty JSON)\n" << text;
}

TEST(RecordRoundTrip, StoredRecords) {
  feature_catalog::FeatureCatalog fc;
  fc.schema_version = 2;
  fc.generated_at = "g";
  fc.source = "s";
  fc.declared_catalog_path = "design/features.toml";
  fc.valid_tags = {"a", "b"};
  // Positional braces follow the declaration order of the members. Swapping two members of the
  // same type in the struct would still compile and put these values in the wrong places.
  fc.phases = {{"1", "One", 1, 1, 0, 1, 2}};
  fc.features.resize(2);
  fc.features[0].id = "feature::a";
  fc.features[0].confidence = "high";
  fc.features[0].catalog_tags = {"a"};
  fc.features[0].evidence_summary = "e";
  fc.features[1].original_tag = "";
  fc.tags = {{"a", "feature::a", "A", "1", "One", "declared", true, "done", 3}};
  expect_round_trip(fc, "FeatureCatalog");

  manage::registry_io::FeatureRegistryEnvelope fenv{"features", 1, {}};
  // The first feature fills the optional third place and both lists, the second leaves them empty,
  // so the present and the absent form travel in one list.
  fenv.payload.features = {{"t", "n", "p", "planned", "d", {"x"}, {"c"}}, {"u", "m", std::nullopt, "", "", {}, {}}};
  expect_round_trip(fenv, "features envelope");

  manage::adr::AdrRegistry adr{
      1, {{"ADR-1", "t", "accepted", "ADR-2", "c", "body"}, {"ADR-2", "t", "s", std::nullopt, "c", ""}}};
  expect_round_trip(manage::registry_io::AdrRegistryEnvelope{"adr", 1, adr}, "adr envelope");
  // The -2 makes sure a signed number keeps its sign on all three paths.
  expect_round_trip(manage::layers::LayerRegistry{1, {{"core", -2, {"a"}, {}}}}, "LayerRegistry");
  expect_round_trip(
      doc_symbols::DocSymbolRegistry{
          1, {{"S", "r", {"p"}, "o", "c", "e"}, {"T", "r", {}, std::nullopt, "c", std::nullopt}}},
      "DocSymbolRegistry");
  // Filled and empty lists alternate, from {"p"} to {"I"}, so a list that is read back into its
  // neighbour makes the comparison fail.
  manage::landmines::Landmine lm{"L", "t", "high", "open", "sum", {"p"}, {}, {"ADR-1"}, {}, {"I"}, "me", "c"};
  expect_round_trip(
      manage::landmines::LandmineRegistry{1, {lm, {"L2", "t", "", "", "", {}, {}, {}, {}, {}, std::nullopt, ""}}},
      "LandmineRegistry");
  manage::invariants::Invariant inv{"I", "s", "m", "active", {"a.rs"}, {}, {"t"}, {}, std::nullopt, "c"};
  expect_round_trip(manage::invariants::InvariantRegistry{1, {inv}}, "InvariantRegistry");
  findings_baseline::CommittedFindingsBaseline fb{1, "a", "b", "r", {{"z", {"1", "2", "3"}}, {"a", {"", "", ""}}}};
  expect_round_trip(manage::registry_io::FindingsBaselineEnvelope{"findings-baseline", 1, fb}, "findings baseline");
  // UINT64_MAX is 18446744073709551615, which neither a signed 64-bit integer nor a double can
  // hold exactly. A path that narrows the count to one of them returns another number.
  graph::quality::CommittedBaseline qb{0, "a", "b", "", {{{"Crate", 1}, {"File", UINT64_MAX}}, {}}};
  expect_round_trip(qb, "CommittedBaseline");

  platform::writer::SnapshotManifest sm;
  sm.schema_version = 1;
  sm.snapshot_id = "s";
  sm.built_against_commit = "abc";
  sm.artifacts = {{"graph", {"graph.vx", "00", 4}}};
  // The same manifest is checked twice: here with parent_snapshot_id and built_at not yet
  // assigned, and again once both are set. Keep this call above those two assignments.
  expect_round_trip(sm, "SnapshotManifest (no parent)");
  sm.parent_snapshot_id = "p";
  sm.built_at = "t";
  expect_round_trip(sm, "SnapshotManifest");
  expect_round_trip(platform::writer::CurrentPointer{1, "s"}, "CurrentPointer");

  // The eight numbers all differ, so two counters swapped on the way back are noticed, which equal
  // values would hide.
  incremental_manifest::IncrementalManifest im{1, "g", "w", {1, 2, 3, 4, 5, 6, 7, 8}, {}};
  im.slices.push_back(
      {"a.rs", "f", 9, incremental_manifest::SliceState::Missing, "gone", "1", "2", {"e"}, {}, {"n"}, {"s"}});
  expect_round_trip(im, "IncrementalManifest");

  // The leaf never sets node_id, line_num, end_line or text, while the root sets all four,
  // end_line to 0 and text to "". Where such a field is optional, a zero or empty value has to
  // come back as present, not as unset.
  doc_tree::IndexNode leaf;
  leaf.title = "leaf";
  leaf.kind = doc_tree::DocTreeCorpusKind::Code;
  leaf.metadata = {{"b", "2"}, {"a", "1"}};
  leaf.links = {{"references", "x", "n1", "lbl", doc_tree::DocTreeLinkProvenance{"a", "f", 1, "c", "d"}},
                {"k", "t", {}, {}, {}}};
  doc_tree::IndexNode root;
  root.title = "root";
  root.node_id = "0001";
  root.line_num = 1;
  root.end_line = 0;
  root.text = "";
  // Two copies of the leaf give the recursive node type a second level and show that equal
  // siblings are both kept.
  root.nodes = {leaf, leaf};
  expect_round_trip(
      doc_tree::DocTreeDocument{"d", "n", "desc", doc_tree::DocTreeCorpusKind::Feature, "p.md", 40, {root}},
      "DocTreeDocument");
  expect_round_trip(doc_tree::DocTreeCacheManifest{3, "f", {{"a", "b", 1}}, {1, 2, 3}}, "DocTreeCacheManifest");

  graph::GraphSnapshot gs;
  gs.generated_at = "g";
  graph::model::Entity e;
  e.id = "a";
  e.kind = graph::model::EntityKind::SchemaField;
  e.end_line = 7;
  e.signature = "";
  e.stmt_fields = {{"f", "why"}};
  // The second node is a default Entity, which covers a record none of whose fields were assigned.
  gs.nodes = {e, graph::model::Entity{}};
  gs.edges = {{"a", "b", graph::model::RelationKind::Calls, graph::model::legacy_provenance()},
              {"a", "b", graph::model::RelationKind::Uses, {"x", "", 0, "c", true, ""}}};
  gs.stats = {2, 2, {{"SchemaField", 1}}, {{"Calls", 1}, {"Uses", 1}}};
  expect_round_trip(gs, "GraphSnapshot");

  // Neither 0.1 nor 1.0 / 3 has an exact binary form, so the text must carry enough digits, up to
  // 17 significant ones for a double, to give back the same bits. The values 1e-7 and 1e100 add
  // very small and very large magnitudes.
  trends::TrendRecord tr{"s", "t", "r", {-5, 0.1, 1.0 / 3, 1e-7, 1, 2, 1e100, 12.5, 3, 4, 5, 6, UINT64_MAX}};
  expect_round_trip(tr, "TrendRecord");
  workflow_bench::PrescriptiveSuite suite{1, {}};
  workflow_bench::Fixture fx;
  fx.id = "f";
  // The input holds a free JSON value, so a number, a string and a null inside an array must come
  // back with their kinds unchanged.
  fx.input = {"task-brief", json::Value(json::Array{json::Value(1.5), json::Value("x"), json::Value(nullptr)})};
  fx.expect.selected_recipe = "pre_edit";
  fx.expect.max_response_bytes = 0;
  fx.expect.disallowed_commands = {"rm"};
  suite.fixtures = {fx, workflow_bench::Fixture{}};
  expect_round_trip(suite, "PrescriptiveSuite");
}

TEST(RecordRoundTrip, Reports) {
  reports::GateStatus gate{record_enums::GateState::Failed,
                           true,
                           2,
                           1,
                           {{"contract_check", record_enums::GateState::Failed, "vellix check", {}}}};
  expect_round_trip(gate, "GateStatus");
  commands::PreflightReport pr;
  pr.change_source = "since";
  pr.changed_file_statuses = {json::Value("opaque")};
  pr.contract_deltas = {"d"};
  pr.affected_test_details = reports::make_limited_list(
      std::vector<reports::AffectedTest>{
          {"t", "c", {"r", record_enums::Confidence::High, reports::SelectionKind::DocsFallback, {"x"}, {}}}},
      1);
  // The gate has already passed on its own above, so a failure of the whole report points to its
  // other fields or to the nesting.
  pr.gate_status = gate;
  pr.affected_public_surfaces = reports::make_limited_list(std::vector<json::Value>{json::Value(1)}, 4);
  expect_round_trip(pr, "PreflightReport");
  quality::missing_links::MissingLinksReport ml;
  ml.summary = {{"docs", 1}};
  ml.categories = {{"docs", 1, 0, {}}};
  expect_round_trip(ml, "MissingLinksReport");
}

}  // namespace
}  // namespace vellix
