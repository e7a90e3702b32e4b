// The feature catalog build and the registry bootstrap, on hand-built graphs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cbor.hpp"
#include "base/json/read.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/feature_catalog.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace feature_catalog_build_test {

namespace fc = vellix::feature_catalog;
namespace gm = vellix::graph::model;
using vellix::graph::EntityGraph;
using vellix::testing::TempDir;

// Builds feature catalogs from small in-memory graphs, with and without a declared registry, and
// checks how rows, tags, phases and counts come out of the merge. The helpers turn ids and
// descriptions into entities, join them into a graph and run the build with a fixed timestamp and
// default settings, so a result depends only on the graph, the registry and the registry path. One
// test goes the other way and derives a registry from a graph. The last tests take catalogs
// through pretty JSON and a stored artifact and compare what comes back.
gm::Entity entity(std::string id, gm::EntityKind kind, std::string description = "", std::string file = "f.md",
                  uint64_t line = 1) {
  gm::Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.description = std::move(description);
  e.file_path = std::move(file);
  e.line = line;
  return e;
}
// The description is more than prose: the build parses it. "X [1/2]" gives the display name X with
// 1 of 2 tasks done, and markers such as [suggested:checklist] decide the row's source and status.
gm::Entity feature_entity(std::string id, std::string description, std::string file = "design/checklist/p.md",
                          uint64_t line = 1) {
  return entity(std::move(id), gm::EntityKind::Feature, std::move(description), std::move(file), line);
}

// Nodes go in before relations, so a relation can name entities in whatever order the caller
// listed them. A failed insertion is reported but does not stop the helper, which still returns
// the partial graph.
EntityGraph make_graph(std::vector<gm::Entity> entities, const std::vector<gm::Relation>& relations = {}) {
  EntityGraph g;
  for (gm::Entity& e : entities) EXPECT_TRUE(g.add_node(std::move(e)).ok());
  for (const gm::Relation& r : relations) EXPECT_TRUE(g.add_relation(r).ok()) << r.from << " -> " << r.to;
  return g;
}

// The braced list is positional and so depends on the member order of DeclaredFeature. The nullopt
// and the empty string leave two members unset; a test that needs the description assigns it
// afterwards.
fc::DeclaredFeature declared(std::string tag, std::string name, std::vector<std::string> aliases = {},
                             std::vector<std::string> crates = {}, std::string status = "planned") {
  return {std::move(tag), std::move(name), std::nullopt, std::move(status), "", std::move(aliases), std::move(crates)};
}

// Passing nullopt for d means no registry at all, which is a different input from a registry that
// holds no features.
fc::FeatureCatalog build(const EntityGraph& g, std::optional<fc::DeclaredFeatureCatalog> d = std::nullopt,
                         std::optional<std::string> path = std::nullopt) {
  return fc::build_feature_catalog(g, "2026-01-31T09:15:00Z", fc::default_export_config(), d, path);
}

// The pointer refers into the catalog's own vector, so the catalog must be a named object that
// outlives it and is not reassigned meanwhile. An unknown id gives null, which is why tests assert
// the pointer before reading a row whose presence is itself in question.
const fc::FeatureCatalogFeature* row(const fc::FeatureCatalog& c, std::string_view id) {
  for (const auto& f : c.features)
    if (f.id == id) return &f;
  return nullptr;
}

// These edges run from a feature to a file, and the number of them is the feature's tag usage.
constexpr auto kTagged = gm::RelationKind::FeatureTaggedBy;
// These edges run from a feature to a crate or module and feed the row's crates list.
constexpr auto kImplemented = gm::RelationKind::FeatureImplementedBy;

// A registry without features leaves the catalog a plain graph projection: bracketed progress
// still makes a row authoritative, as it would with no registry.
TEST(FeatureCatalogBuild, EmptyGraphAndEmptyRegistry) {
  EntityGraph empty;
  fc::FeatureCatalog c = build(empty);
  EXPECT_EQ(c.source, "graph_projection");
  EXPECT_FALSE(c.declared_catalog_path);
  EXPECT_EQ(c.schema_version, 1u);
  EXPECT_EQ(c.generated_at, "2026-01-31T09:15:00Z");
  EXPECT_EQ(c.feature_count + c.tag_count + c.tag_usage_count + c.declared_feature_count, 0u);
  EXPECT_TRUE(c.features.empty() && c.tags.empty() && c.phases.empty() && c.valid_tags.empty());

  const EntityGraph g = make_graph({feature_entity("feature::a::x", "X [1/2]"),
                                    feature_entity("feature::a::y", "Y [suggested:checklist] tasks=0/1")});
  // The path is recorded even though the source stays graph_projection, and its backslashes are
  // turned into forward slashes so that the catalog reads the same on every platform.
  c = build(g, fc::DeclaredFeatureCatalog{}, "ws\\.vellix\\registries\\features.vx");
  EXPECT_EQ(c.source, "graph_projection");
  EXPECT_EQ(c.declared_catalog_path, "ws/.vellix/registries/features.vx");
  EXPECT_EQ(c.declared_feature_count, 0u);
  ASSERT_EQ(c.features.size(), 2u);
  EXPECT_TRUE(row(c, "feature::a::x")->authoritative);
  EXPECT_EQ(row(c, "feature::a::x")->status, "valid");
  EXPECT_FALSE(row(c, "feature::a::y")->authoritative);
  EXPECT_EQ(row(c, "feature::a::y")->status, "suggested");
  // The suggested row counts as inferred, so the two counts add up to the two features.
  EXPECT_EQ(c.explicit_feature_count, 1u);
  EXPECT_EQ(c.inferred_feature_count, 1u);
  ASSERT_EQ(c.tags.size(), 2u);
  EXPECT_EQ(c.tags[1].status, "suggested");
}

// Matching goes by primary tag only. The four entities cover a declared tag, an undeclared one,
// one known only as an alias, and an inferred one; the declared a::y has no entity of its own.
TEST(FeatureCatalogBuild, MatchingAgainstARegistry) {
  const EntityGraph g = make_graph({
      feature_entity("feature::a::x", "X [0/1]"),
      feature_entity("feature::a::undeclared", "U [2/2]"),
      feature_entity("feature::a::alias", "Alias only [0/0]"),
      feature_entity("feature::inferred::q", "Q [inferred:low:docs] evidence_count=2; tag=a::q; evidence=doc"),
  });
  fc::DeclaredFeatureCatalog d;
  d.features = {declared("a::x", "Declared X", {"a::xx"}, {"zeta"}, "active"),
                declared("a::y", "Y", {"a::alias"}, {}, "planned")};
  fc::FeatureCatalog c = build(g, d);
  EXPECT_EQ(c.source, "declared_catalog");
  EXPECT_EQ(c.declared_feature_count, 2u);

  const auto* x = row(c, "feature::a::x");
  ASSERT_TRUE(x);
  EXPECT_TRUE(x->authoritative && x->declared);
  // The registry wins over the graph for name and status: "Declared X" replaces the X parsed from
  // the description, and "active" replaces what progress would give. The catalog tags hold the
  // primary tag first, then the aliases.
  EXPECT_EQ(x->display_name, "Declared X");
  EXPECT_EQ(x->source, "catalog");
  EXPECT_EQ(x->status, "active");
  EXPECT_EQ(x->catalog_tags, (std::vector<std::string>{"a::x", "a::xx"}));
  EXPECT_EQ(x->crates, (std::vector<std::string>{"zeta"}));

  const auto* u = row(c, "feature::a::undeclared");
  // Once a non-empty registry exists, an undeclared feature loses its authority, even with all its
  // tasks done. The same kind of entity is authoritative and "valid" when there is no registry.
  EXPECT_FALSE(u->authoritative || u->declared);
  EXPECT_EQ(u->status, "discovered");
  // An alias of a declared feature is no match: the declared feature gets its own row too.
  EXPECT_FALSE(row(c, "feature::a::alias")->declared);
  const auto* y = row(c, "feature::a::y");
  ASSERT_TRUE(y);
  EXPECT_EQ(y->file_path, ".vellix/registries/features.vx");
  EXPECT_EQ(y->line, 1u);
  EXPECT_TRUE(y->authoritative && y->declared);
  // Candidates come only from original tags.
  EXPECT_EQ(c.inferred_tag_candidates, (std::vector<std::string>{"a::q"}));
  // Valid tags are the primary tags and the aliases of the registry, sorted. The undeclared and
  // inferred tags are not among them, while a::alias is valid although the entity of that name is
  // not declared.
  EXPECT_EQ(c.valid_tags, (std::vector<std::string>{"a::alias", "a::x", "a::xx", "a::y"}));
  // Four entities plus the registry-only a::y make five rows. Only the two declared ones, a::x and
  // a::y, count as explicit.
  EXPECT_EQ(c.feature_count, 5u);
  EXPECT_EQ(c.explicit_feature_count, 2u);
}

TEST(FeatureCatalogBuild, TagUsageAndCrates) {
  // The edge from a::x to crate::core is listed twice on purpose, to show that repeated edges do
  // not repeat the crate in the row.
  const EntityGraph g = make_graph(
      {
          feature_entity("feature::a::x", "X [0/1]"),
          feature_entity("feature::a::y", "Y [0/1]"),
          entity("crate::core", gm::EntityKind::Crate),
          entity("module::x", gm::EntityKind::Module),
          entity("f1", gm::EntityKind::File),
          entity("f2", gm::EntityKind::File),
          entity("f3", gm::EntityKind::File),
      },
      {{"feature::a::x", "f1", kTagged},
       {"feature::a::x", "f2", kTagged},
       {"feature::a::y", "f3", kTagged},
       {"feature::a::x", "crate::core", kImplemented},
       {"feature::a::x", "module::x", kImplemented},
       {"feature::a::x", "crate::core", kImplemented}});
  fc::DeclaredFeatureCatalog d;
  // The alias a::y is also the tag of a separate entity, so the usage of that entity is credited
  // to a::x as well.
  d.features = {declared("a::x", "X", {"a::y"}, {"core", "b"})};
  fc::FeatureCatalog c = build(g, d);
  const auto* x = row(c, "feature::a::x");
  ASSERT_TRUE(x);
  // Two tagged files of its own plus one through the alias a::y make 3.
  EXPECT_EQ(x->tag_usage_count, 3u);
  // Crates from the registry and the graph are merged, sorted and stripped of duplicates. The
  // "crate::" prefix is dropped, so crate::core meets the declared "core", while module::x keeps
  // its prefix.
  EXPECT_EQ(x->crates, (std::vector<std::string>{"b", "core", "module::x"}));
  std::vector<std::pair<std::string, uint64_t>> x_tags;
  for (const auto& t : c.tags)
    if (t.feature_id == "feature::a::x") x_tags.emplace_back(t.tag, t.usage_count);
  EXPECT_EQ(x_tags, (std::vector<std::pair<std::string, uint64_t>>{{"a::x", 2}, {"a::y", 1}}));
  ASSERT_EQ(c.phases.size(), 1u);
  EXPECT_EQ(c.phases[0].tag_count, 2u);  // one per feature: a::x and the undeclared a::y row
  EXPECT_EQ(c.phases[0].feature_count, 2u);
  // The phase total sums its feature rows: 3 for a::x and 1 for a::y. The file tagged through a::y
  // is therefore counted twice, and the total is 4 although the graph has three tagged edges.
  EXPECT_EQ(c.phases[0].tag_usage_count, 4u);
  EXPECT_EQ(c.tag_usage_count, 4u);

  // Without a registry the entity's own usage counts.
  c = build(g);
  EXPECT_EQ(row(c, "feature::a::x")->tag_usage_count, 2u);
  EXPECT_EQ(row(c, "feature::a::x")->crates, (std::vector<std::string>{"core", "module::x"}));
}

// Two declarations may share a primary tag. The outcome depends on whether the graph has an entity
// for it.
TEST(FeatureCatalogBuild, DuplicatePrimaryTags) {
  fc::DeclaredFeatureCatalog d;
  d.features = {declared("a::x", "First"), declared("a::x", "Second")};
  const EntityGraph with = make_graph({feature_entity("feature::a::x", "X [0/0]")});
  fc::FeatureCatalog c = build(with, d);
  ASSERT_EQ(c.features.size(), 1u);
  // One entity yields one row, and the later declaration supplies its name. The declared count
  // still includes both registry entries.
  EXPECT_EQ(c.features[0].display_name, "Second");
  EXPECT_EQ(c.declared_feature_count, 2u);

  // With no entity to match, each declaration gets its own row, so the duplicates are not merged.
  EntityGraph without;
  c = build(without, d, "reg.vx");
  ASSERT_EQ(c.features.size(), 2u);
  EXPECT_EQ(c.features[0].display_name, "First");  // registry order on ties
  EXPECT_EQ(c.features[1].display_name, "Second");
  EXPECT_EQ(c.features[0].file_path, "reg.vx");
}

TEST(FeatureCatalogBuild, PhaseOrder) {
  const EntityGraph g = make_graph({
      feature_entity("feature::phase-10::a", "A [0/1]"),
      feature_entity("feature::alpha::b", "B [0/1]"),
      feature_entity("feature::::c", "C [0/1]"),  // the tag "::c": the empty phase
      feature_entity("feature::phase-2::z", "Z [0/1]"),
      feature_entity("feature::phase-2::d", "D [0/1]"),
  });
  fc::FeatureCatalog c = build(g);
  std::vector<std::string> phases, tags;
  for (const auto& p : c.phases) phases.push_back(p.phase);
  for (const auto& f : c.features) tags.push_back(f.tag);
  // The order keys are 2, 10, 999 and 999, so phase-2 comes before phase-10, which plain text
  // order would reverse. The empty phase and alpha tie on 999, and "::c" sorts before "alpha::b"
  // because a colon precedes letters in byte order.
  EXPECT_EQ(phases, (std::vector<std::string>{"phase-2", "phase-10", "", "alpha"}));
  // Equal keys fall back to the tag, not the phase text.
  EXPECT_EQ(tags, (std::vector<std::string>{"phase-2::d", "phase-2::z", "phase-10::a", "::c", "alpha::b"}));
  EXPECT_EQ(c.phases[2].name, "Unscoped");
  EXPECT_EQ(c.phases[3].name, "Alpha");
}

// The two flags choose separately whether explicit features and checklist suggestions enter the
// new registry. Suggestions must also come from a checklist path.
TEST(FeatureCatalogBuild, Bootstrap) {
  const EntityGraph g = make_graph({
      feature_entity("feature::a::done", "Done [3/3]"),
      feature_entity("feature::a::empty", "Empty [0/0]"),
      feature_entity("feature::s::one", "One [suggested:checklist] tasks=1/2", "docs/checklist.md"),
      feature_entity("feature::s::two", "Two [suggested:checklist] tasks=0/0", "docs/checklist/x.md"),
      feature_entity("feature::s::three", "Three [suggested:checklist] tasks=2/2", "docs/checklists.md"),
      feature_entity("feature::s::root", "Root [suggested:checklist] tasks=2/2", "checklist.md"),
  });
  // Flattens a registry to "tag=status" strings, so one comparison covers which features were
  // selected, their order and their status.
  auto tags = [](const fc::DeclaredFeatureCatalog& d) {
    std::vector<std::string> out;
    for (const auto& f : d.features) out.push_back(f.tag + "=" + f.status);
    return out;
  };
  const auto config = fc::default_export_config();
  // A feature is complete only when it has tasks and all are done: 3/3 is complete, while 0/0
  // stays active.
  EXPECT_EQ(tags(fc::bootstrap_declared_catalog(g, config, true, false)),
            (std::vector<std::string>{"a::done=complete", "a::empty=active"}));
  // s::three and s::root have all their tasks done, yet both are dropped because their files fail
  // the checklist path rule. The two that remain have 1/2 and 0/0 tasks, so both are active.
  EXPECT_EQ(tags(fc::bootstrap_declared_catalog(g, config, false, true)),
            (std::vector<std::string>{"s::one=active", "s::two=active"}));
  const fc::DeclaredFeatureCatalog all = fc::bootstrap_declared_catalog(g, config, true, true);
  EXPECT_EQ(all.features.size(), 4u);
  EXPECT_EQ(all.schema_version, 1u);
  // The phase is the part of the tag before "::", so a::done gets "a".
  EXPECT_EQ(all.features[0].phase, std::optional<std::string>("a"));
  EXPECT_TRUE(fc::bootstrap_declared_catalog(g, config, false, false).features.empty());

  const EntityGraph unscoped = make_graph({feature_entity("feature::::solo", "Solo [1/1]")});
  const auto solo = fc::bootstrap_declared_catalog(unscoped, config, true, false);
  ASSERT_EQ(solo.features.size(), 1u);
  EXPECT_EQ(solo.features[0].phase, std::optional<std::string>(""));  // present even when empty

  // The path needs a directory in front: a file named checklist.md or a directory named checklist,
  // below some parent. A bare checklist.md at the root does not match, nor do longer names such as
  // checklists.md or checklist.mdx.
  for (const auto& [path, want] : std::vector<std::pair<std::string, bool>>{{"docs/checklist.md", true},
                                                                            {"docs/checklist/x.md", true},
                                                                            {"checklist.md", false},
                                                                            {"docs/checklists.md", false},
                                                                            {"a/checklist.mdx", false}})
    EXPECT_EQ(fc::is_checklist_path(path), want) << path;
}

// The comparison is byte for byte, so key order, two-space indentation, the "[]" form of empty
// arrays and the missing final newline are all part of the expected output. Optional keys without
// a value, such as declared_catalog_path, do not appear.
constexpr std::string_view kGoldenCatalog = R"({
  "schema_version": 1,
  "generated_at": "2026-01-31T09:15:00Z",
  "source": "graph_projection",
  "declared_feature_count": 0,
  "feature_count": 2,
  "explicit_feature_count": 2,
  "inferred_feature_count": 0,
  "tag_count": 2,
  "tag_usage_count": 0,
  "valid_tags": [
    "phase-2::compaction",
    "phase-2::wal-writer"
  ],
  "inferred_tag_candidates": [],
  "phases": [
    {
      "phase": "phase-2",
      "name": "Phase 2",
      "feature_count": 2,
      "explicit_feature_count": 2,
      "inferred_feature_count": 0,
      "tag_count": 2,
      "tag_usage_count": 0
    }
  ],
  "features": [
    {
      "id": "feature::phase-2::compaction",
      "tag": "phase-2::compaction",
      "display_name": "Compaction",
      "phase": "phase-2",
      "phase_name": "Phase 2",
      "source": "explicit",
      "authoritative": true,
      "declared": false,
      "status": "valid",
      "file_path": "design/storage/checklist/phase-2-storage.md",
      "line": 7,
      "done": 0,
      "total": 1,
      "crates": [],
      "tag_usage_count": 0,
      "evidence_count": 0
    },
    {
      "id": "feature::phase-2::wal-writer",
      "tag": "phase-2::wal-writer",
      "display_name": "WAL writer",
      "phase": "phase-2",
      "phase_name": "Phase 2",
      "source": "explicit",
      "authoritative": true,
      "declared": false,
      "status": "valid",
      "file_path": "design/storage/checklist/phase-2-storage.md",
      "line": 4,
      "done": 1,
      "total": 2,
      "crates": [
        "store"
      ],
      "tag_usage_count": 0,
      "evidence_count": 0
    }
  ],
  "tags": [
    {
      "tag": "phase-2::compaction",
      "feature_id": "feature::phase-2::compaction",
      "display_name": "Compaction",
      "phase": "phase-2",
      "phase_name": "Phase 2",
      "source": "explicit",
      "authoritative": true,
      "status": "valid",
      "usage_count": 0
    },
    {
      "tag": "phase-2::wal-writer",
      "feature_id": "feature::phase-2::wal-writer",
      "display_name": "WAL writer",
      "phase": "phase-2",
      "phase_name": "Phase 2",
      "source": "explicit",
      "authoritative": true,
      "status": "valid",
      "usage_count": 0
    }
  ]
})";

// The WAL writer goes in first but comes second in the golden text, because rows are ordered by
// tag within a phase. The parenthesised references are cut from the display names, and
// crate::store becomes "store".
EntityGraph checklist_graph() {
  const std::string doc = "design/storage/checklist/phase-2-storage.md";
  return make_graph({feature_entity("feature::phase-2::wal-writer", "WAL writer (FR7, FR9) [1/2]", doc, 4),
                     feature_entity("feature::phase-2::compaction", "Compaction (FR7, FR9) [0/1]", doc, 7),
                     entity("crate::store", gm::EntityKind::Crate)},
                    {{"feature::phase-2::wal-writer", "crate::store", kImplemented}});
}

TEST(FeatureCatalogJson, GoldenPrettyJsonAndRoundTrips) {
  const fc::FeatureCatalog c = build(checklist_graph());
  std::string out;
  fc::write_feature_catalog_json(out, c);
  EXPECT_EQ(out, kGoldenCatalog);

  auto parsed = vellix::json::parse(out);
  ASSERT_TRUE(parsed.ok());
  // The parsed tree is moved into the deserializer, so it must not be read after this call.
  auto back = fc::deserialize_feature_catalog_from_json_value(std::move(*parsed));
  ASSERT_TRUE(back.ok()) << back.error().message;
  // Comparing whole catalogs catches a field that is written but not read back, which the text
  // comparison above cannot show.
  EXPECT_EQ(*back, c);

  TempDir dir;
  ASSERT_TRUE(vellix::vxb::write_feature_catalog_artifact(dir / "feature-catalog.vx", c).ok());
  auto stored = vellix::vxb::read_feature_catalog_artifact(dir / "feature-catalog.vx");
  ASSERT_TRUE(stored.ok()) << stored.error().message;
  EXPECT_EQ(*stored, c);
  // Written row by row, the payload is the value tree's bytes.
  auto bytes = vellix::vxb::read_artifact_bytes(dir / "feature-catalog.vx");
  ASSERT_TRUE(bytes.ok());
  auto payload = vellix::vxb::unpack_structured_view(bytes.value(), vellix::vxb::ArtifactKind::FeatureCatalog, 1);
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(payload->bytes, vellix::cbor::encode(fc::feature_catalog_to_json_value(c)));

  // The row writers are the same value forms: each row reads back from its own pretty JSON.
  std::string feature_json, tag_json, phase_json;
  // Index 1 is the WAL writer, the row with a crate, so the round trip covers a non-empty array
  // too.
  fc::write_feature_catalog_feature_json(feature_json, c.features[1]);
  fc::write_feature_catalog_tag_json(tag_json, c.tags[1]);
  fc::write_feature_catalog_phase_json(phase_json, c.phases[0]);
  auto feature_back = fc::deserialize_feature_catalog_feature_from_json_value(*vellix::json::parse(feature_json));
  auto tag_back = fc::deserialize_feature_catalog_tag_from_json_value(*vellix::json::parse(tag_json));
  auto phase_back = fc::deserialize_feature_catalog_phase_from_json_value(*vellix::json::parse(phase_json));
  ASSERT_TRUE(feature_back.ok() && tag_back.ok() && phase_back.ok());
  EXPECT_EQ(*feature_back, c.features[1]);
  EXPECT_EQ(*tag_back, c.tags[1]);
  EXPECT_EQ(*phase_back, c.phases[0]);
}

// The entity and the declaration describe the same feature, and both name the store crate. The
// result must be a single declared row that lists the crate once.
TEST(FeatureCatalogJson, DeclaredFeatureRow) {
  const EntityGraph g = make_graph(
      {feature_entity("feature::storage::wal", "Write-ahead log [catalog:planned] tasks=0/0; tags=storage::wal",
                      ".vellix/registries/features.vx"),
       entity("crate::store", gm::EntityKind::Crate)},
      {{"feature::storage::wal", "crate::store", kImplemented}});
  fc::DeclaredFeatureCatalog d;
  d.features = {declared("storage::wal", "Write-ahead log", {}, {"store"})};
  const fc::FeatureCatalog c = build(g, d, ".vellix/registries/features.vx");
  EXPECT_EQ(c.source, "declared_catalog");
  ASSERT_EQ(c.features.size(), 1u);
  const fc::FeatureCatalogFeature& f = c.features[0];
  EXPECT_EQ(f.source, "catalog");
  EXPECT_EQ(f.status, "planned");
  EXPECT_TRUE(f.declared);
  EXPECT_EQ(f.phase, "storage");
  EXPECT_EQ(f.phase_name, "Storage");
  EXPECT_EQ(f.catalog_tags, (std::vector<std::string>{"storage::wal"}));
  EXPECT_EQ(f.crates, (std::vector<std::string>{"store"}));
  EXPECT_EQ(c.declared_catalog_path, ".vellix/registries/features.vx");

  // A registry-only row carries the description as its evidence summary.
  d.features[0].description = "Durable log";
  d.features.push_back(declared("storage::snap", "Snapshots"));
  d.features.back().description = "Point-in-time copies";
  // No entity exists for storage::snap, so its row is made from the registry alone.
  const fc::FeatureCatalog with_only = build(g, d);
  const auto* snap = row(with_only, "feature::storage::snap");
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->evidence_summary, "Point-in-time copies");
  // Confidence and original tag stay unset on such a row, since a declaration is not inferred.
  EXPECT_FALSE(snap->confidence || snap->original_tag);
}

// A feature with little more than an id shows which keys vanish when unset. Empty catalog_tags and
// evidence_sources are left out, but an empty crates list is still written, so readers can rely on
// that key.
TEST(FeatureCatalogJson, OptionalKeysLeftOut) {
  fc::FeatureCatalogFeature f;
  f.id = "feature::x";
  std::string out;
  fc::write_feature_catalog_feature_json(out, f);
  for (const char* key : {"confidence", "original_tag", "catalog_tags", "evidence_sources", "evidence_summary"})
    EXPECT_EQ(out.find(std::string("\"") + key + "\""), std::string::npos) << key;
  EXPECT_NE(out.find("\"crates\": []"), std::string::npos);
}

}  // namespace feature_catalog_build_test
