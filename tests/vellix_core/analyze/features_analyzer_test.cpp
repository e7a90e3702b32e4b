// The feature analyzer as the pipeline runs it: checklist, declared and suggested features, the
// tag map, the modes and the walks over design/.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vellix_core/analyze/analysis_dump.hpp"
#include "vellix_core/analyze/analyze.hpp"
#include "vellix_core/analyze/features.hpp"
#include "vellix_core/registries/feature_catalog.hpp"

namespace {

namespace f = vellix::analyze::features;
namespace fc = vellix::feature_catalog;
namespace gm = vellix::graph::model;
using vellix::analyze::WorkspaceAnalysis;
using vellix::testing::TempDir;

// The macro is a compile-time path to the fixtures. Tests read this tree in place; a test that
// needs more files first takes a copy with copy_storage, so the shared fixture is not changed.
const std::string kStorage = std::string(VELLIX_FIXTURES_DIR) + "/features/storage";

// The lines of the pipeline's output that the feature analyzer is about: every entity and
// relation that names a feature, in output order.
std::vector<std::string> feature_lines(const WorkspaceAnalysis& a) {
  // Entities go in before relations, so the expected lists put their "E" lines ahead of their "R"
  // lines. A relation counts when either end starts with "feature::", so one that points at a
  // feature would show up as well as one that leaves it.
  std::vector<std::string> out;
  for (const gm::Entity& e : a.entities)
    if (e.kind == gm::EntityKind::Feature) out.push_back(vellix::analyze::testing::dump_entity(e));
  for (const gm::Relation& r : a.relations)
    if (r.from.starts_with("feature::") || r.to.starts_with("feature::"))
      out.push_back(vellix::analyze::testing::dump_relation(r));
  return out;
}

// Runs the whole workspace analysis, not just the feature step, so the tags are resolved against
// entities that the other steps found in the same tree.
std::vector<std::string> features_of(const std::string& root) {
  return feature_lines(vellix::analyze::analyze_workspace(root));
}

// A copy of the storage fixture to add files to.
void copy_storage(const TempDir& ws) {
  // The recursive option is needed to bring over the nested directories. No overwrite option is
  // set, so a file that already exists at the same path makes the copy throw; call this before
  // writing any extra files.
  std::filesystem::copy(kStorage, ws.path(), std::filesystem::copy_options::recursive);
}

// ASSERT_TRUE needs a void function and returns only from this helper. When the save fails the
// test is marked as failed but its body still runs on, without the registry it expects.
void write_registry(const TempDir& ws, std::vector<fc::DeclaredFeature> features) {
  std::filesystem::create_directories(ws / ".vellix/registries");
  fc::DeclaredFeatureCatalog catalog;
  catalog.features = std::move(features);
  ASSERT_TRUE(fc::save_declared_catalog(ws / ".vellix/registries/features.vx", catalog));
}

// The status comes back in the description as "[catalog:planned]", and the crate "store" becomes a
// relation to crate::store with no tag in the sources.
fc::DeclaredFeature wal_feature(std::vector<std::string> aliases = {}) {
  fc::DeclaredFeature d;
  d.tag = "storage::wal";
  d.name = "Write-ahead log";
  d.status = "planned";
  d.aliases = std::move(aliases);
  d.crates = {"store"};
  return d;
}

// The document name phase-2-storage gives the "phase-2" part of the id. The slug leaves out the
// bracketed FR list, and [1/2] means one of two tasks is done.
const char* const kWalWriter =
    "E feature::phase-2::wal-writer | Feature | design/storage/checklist/phase-2-storage.md:4-4 | Public | "
    "desc=WAL writer (FR7, FR9) [1/2]";
const char* const kCompaction =
    "E feature::phase-2::compaction | Feature | design/storage/checklist/phase-2-storage.md:7-7 | Public | "
    "desc=Compaction (FR7, FR9) [0/1]";
// The fixture links only the WAL writer to a crate, so there is no such line for kCompaction.
const char* const kWalWriterCrate = "R feature::phase-2::wal-writer -FeatureImplementedBy-> crate::store";

// The whole list is compared, so an extra feature, a repeated relation or a changed order fails as
// well. Most tests below extend this base list.
TEST(FeatureAnalyzer, StorageChecklistGivesItsTwoFeatures) {
  EXPECT_EQ(features_of(kStorage), (std::vector<std::string>{kWalWriter, kCompaction, kWalWriterCrate}));
}

// The checklist already links the feature to crate::store, and the tagged function lives in that
// same crate. Only the FeatureTaggedBy line may be new; a tag in another crate would add a crate
// relation too, as DeclaredFeatureWorkedExample shows.
TEST(FeatureAnalyzer, LineTagOnTheFunctionBelowAddsNoSecondCrateRelation) {
  TempDir ws;
  copy_storage(ws);
  ws.write("crates/store/src/lib.rs", "// @feature(phase-2::wal-writer)\npub fn open() {}\n");
  EXPECT_EQ(features_of(ws.path()),
            (std::vector<std::string>{kWalWriter, kCompaction, kWalWriterCrate,
                                      "R feature::phase-2::wal-writer -FeatureTaggedBy-> store::open"}));
}

TEST(FeatureAnalyzer, TagTooFarAboveLandsOnTheExistingFileEntity) {
  TempDir ws;
  copy_storage(ws);
  ws.write("crates/store/src/lib.rs", "// @feature(phase-2::wal-writer)\n\n\n\n\n\n\npub fn open() {}\n");
  WorkspaceAnalysis a = vellix::analyze::analyze_workspace(ws.path());
  EXPECT_EQ(feature_lines(a), (std::vector<std::string>{kWalWriter, kCompaction, kWalWriterCrate,
                                                        "R feature::phase-2::wal-writer -FeatureTaggedBy-> "
                                                        "file::crates/store/src/lib.rs"}));
  // Adding a bool counts the matches. The relation has to reuse the entity the pipeline already
  // made for the file; a second one with the same id would give 2 here.
  size_t files = 0;
  for (const gm::Entity& e : a.entities) files += e.id == "file::crates/store/src/lib.rs";
  EXPECT_EQ(files, 1u);
}

TEST(FeatureAnalyzer, DeclaredFeatureWorkedExample) {
  TempDir ws;
  copy_storage(ws);
  write_registry(ws, {wal_feature()});
  ws.write("crates/query/src/lib.rs", "// @feature(storage::wal)\npub fn run() {}\n");
  EXPECT_EQ(
      features_of(ws.path()),
      (std::vector<std::string>{kWalWriter, kCompaction,
                                "E feature::storage::wal | Feature | .vellix/registries/features.vx:1-1 | Public | "
                                "desc=Write-ahead log [catalog:planned] tasks=0/0; tags=storage::wal",
                                kWalWriterCrate, "R feature::storage::wal -FeatureImplementedBy-> crate::store",
                                "R feature::storage::wal -FeatureTaggedBy-> query::run",
                                "R feature::storage::wal -FeatureImplementedBy-> crate::query"}));
}

TEST(FeatureAnalyzer, AliasesLeadToThePrimaryFeature) {
  TempDir ws;
  copy_storage(ws);
  write_registry(ws, {wal_feature({"db::wal", "storage::log"})});
  ws.write("docs/a.md", "<!-- @feature(db::wal) -->\n");
  ws.write("docs/b.md", "<!-- @feature(storage::log) -->\n");
  ws.write("docs/c.md", "<!-- @feature(storage::wal) -->\n");
  // The tags in the description are sorted and include the primary one, so "storage::wal" comes
  // last although it is not an alias. The test searches for single lines and leaves their order
  // open.
  std::vector<std::string> lines = features_of(ws.path());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "E feature::storage::wal | Feature | .vellix/registries/features.vx:1-1 | Public | "
                      "desc=Write-ahead log [catalog:planned] tasks=0/0; tags=db::wal,storage::log,storage::wal"),
            lines.end());
  // Each document uses a different spelling, yet the relations start at feature::storage::wal. An
  // id built from an alias, such as feature::db::wal, would fail the lookup.
  for (const char* doc : {"docs/a.md", "docs/b.md", "docs/c.md"})
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), std::string("R feature::storage::wal -FeatureTaggedBy-> doc::") + doc),
        lines.end())
        << doc;
}

// With the registry unreadable, storage::wal is an unknown tag, so the comment above open() yields
// no relation. The checklist features must still come out: a broken registry does not stop the
// analysis.
TEST(FeatureAnalyzer, CorruptRegistryCountsAsAbsent) {
  TempDir ws;
  copy_storage(ws);
  ws.write(".vellix/registries/features.vx", "not a container");
  ws.write("crates/store/src/lib.rs", "// @feature(storage::wal)\npub fn open() {}\n");
  EXPECT_EQ(features_of(ws.path()), (std::vector<std::string>{kWalWriter, kCompaction, kWalWriterCrate}));
}

TEST(FeatureAnalyzer, OffReadsNothingElse) {
  TempDir ws;
  copy_storage(ws);
  write_registry(ws, {wal_feature()});
  ws.write("crates/store/src/lib.rs", "// @feature(phase-2::wal-writer)\npub fn open() {}\n");
  ws.write("vellix.toml", "[features]\nrecognition = \"off\"\n");
  // Calls the feature step directly, because the full pipeline would also return entities of other
  // steps. The entities passed in come from the untouched fixture. The copy holds a checklist, a
  // registry and a tag, so an empty result shows that the mode switches off all three.
  WorkspaceAnalysis a = f::analyze_features(ws.path(), vellix::analyze::analyze_workspace(kStorage).entities);
  EXPECT_TRUE(a.entities.empty());
  EXPECT_TRUE(a.relations.empty());
}

TEST(FeatureAnalyzer, InferredModeKeepsDeclaredTagsAndSuggestionsOnly) {
  TempDir ws;
  copy_storage(ws);
  write_registry(ws, {wal_feature()});
  ws.write("vellix.toml", "[features]\nrecognition = \"inferred\"\ninfer_from_docs = false\n");
  ws.write("crates/store/src/lib.rs", "// @feature(storage::wal)\npub fn open() {}\n");
  // An unmarked checklist: its sections are suggestions, which every mode but off emits.
  ws.write("design/b/checklist/notes.md", "## Plan\n### Ideas box\n- [ ] one\n");
  // The fixture's own checklist features are gone, and so is the entity of the declared feature;
  // only the relations from its tag remain. "## Plan" has no tasks of its own and gives nothing,
  // and "notes" names no phase, so the suggestion's id has no namespace.
  std::vector<std::string> lines = features_of(ws.path());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"E feature::ideas-box | Feature | design/b/checklist/notes.md:2-2 | Public | "
                                      "desc=Ideas box [suggested:checklist] tasks=0/1",
                                      "R feature::storage::wal -FeatureTaggedBy-> store::open",
                                      "R feature::storage::wal -FeatureImplementedBy-> crate::store"}));
}

TEST(FeatureAnalyzer, KnownIdsClaimFirst) {
  TempDir ws;
  copy_storage(ws);
  // This tag leads to the same id as the fixture's Compaction section. The checklist wins: the
  // registry entry adds no entity, and its crate "query" gets no relation either.
  fc::DeclaredFeature same;
  same.tag = "phase-2::compaction";
  same.name = "Compaction again";
  same.status = "planned";
  same.crates = {"query"};
  write_registry(ws, {same});
  // Two sections of one id in a second document: both emitted, the graph keeps the first.
  ws.write("design/x/checklist/phase-2-more.md",
           "<!-- vellix_checklist: features -->\n## More\n### Compaction\n- [x] a\n### Compaction\n- [ ] b\n");
  // An unmarked document: its section is a suggestion of a known id, dropped.
  ws.write("design/y/checklist/phase-2-notes.md", "## Notes\n### Compaction\n- [ ] c\n");
  std::vector<std::string> lines = features_of(ws.path());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       kWalWriter, kCompaction,
                       "E feature::phase-2::compaction | Feature | design/x/checklist/phase-2-more.md:3-3 | "
                       "Public | desc=Compaction [1/1]",
                       "E feature::phase-2::compaction | Feature | design/x/checklist/phase-2-more.md:5-5 | "
                       "Public | desc=Compaction [0/1]",
                       kWalWriterCrate}));
}

// Only the file under design/a may give features. The others hold or point to the same valid
// document, or are no regular files, so a wrongly accepted one shows up as an additional line or
// an error.
TEST(FeatureAnalyzer, ChecklistDirectoriesAndFiles) {
  TempDir ws;
  ws.write("Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n");
  const std::string doc = "<!-- vellix_checklist: features -->\n## Work\n### Thing one\n- [x] a\n";
  ws.write("design/a/checklist/checklist.md", doc);  // read twice
  ws.write("design/b/Checklist/c.md", doc);          // not a checklist directory
  ws.write("design/c/checklist/link-target.txt", doc);
  // The target has valid content but no .md name, and the link has the .md name. Nothing is
  // expected from design/c, so links are not followed.
  std::filesystem::create_symlink(ws / "design/c/checklist/link-target.txt", ws / "design/c/checklist/l.md");
  // Opening a FIFO for reading waits until a writer appears, and there is none here. A walk that
  // goes by the name alone would hang the test.
  ASSERT_EQ(::mkfifo((ws / "design/c/checklist/x.md").c_str(), 0600), 0);  // must not block
  std::filesystem::create_directories(ws / "design/c/checklist/d.md");
  const std::string entity =
      "E feature::thing-one | Feature | design/a/checklist/checklist.md:3-3 | Public | "
      "desc=Thing one [1/1]";
  EXPECT_EQ(features_of(ws.path()), (std::vector<std::string>{entity, entity}));
}

}  // namespace
