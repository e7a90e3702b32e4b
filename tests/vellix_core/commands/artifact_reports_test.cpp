// The text reports of index-health, incremental-manifest and partial-rebuild-plan on constructed
// reports: the cache version forms, the cap of 25 listed slices, what is left out for reused
// slices, the missing count and the uncapped plan lines.
#include <gtest/gtest.h>

#include <string>

#include "vellix_core/commands/incremental_manifest_report.hpp"
#include "vellix_core/commands/index_health_report.hpp"

namespace {

namespace cmd = vellix::commands;
namespace im = vellix::incremental_manifest;

TEST(IndexHealthText, PresentArtifactsAndTheCacheVersion) {
  cmd::IndexHealthReport r;
  r.graph_exists = true;
  r.graph_bytes = 1234;
  r.doc_tree_exists = true;
  r.doc_tree_nodes = 7;
  r.feature_catalog_exists = true;
  r.feature_catalog_features = 2;
  r.feature_catalog_tags = 3;
  r.search_exists = true;
  r.cache.exists = true;
  r.cache.version = 4;
  r.cache.input_count = 5;
  r.cache.total_input_bytes = 600;
  const std::string text = cmd::render_index_health_text(r);
  // Only the text before the `structured_filters: ` line is compared, so changes from that line on
  // do not fail this test.
  EXPECT_EQ(text.substr(0, text.find("structured_filters: ")),
            "Index Health\n============\nschema_version: 4\n"
            "graph: present (1234 bytes)\n"
            "doc_tree: present (7 nodes)\n"
            "feature_catalog: present (2 features, 3 tags)\n"
            "search: present (0 records)\n"
            "cache: present version=Some(4) inputs=5 bytes=600\n");
  // A cache manifest that exists but does not read has no version.
  r.cache.version.reset();
  EXPECT_NE(cmd::render_index_health_text(r).find("cache: present version=None inputs=5"), std::string::npos);
}

// The report prints only how many entities and nodes a slice has, so the lists are filled with
// repeated placeholder strings of the wanted length.
im::IncrementalSlice slice(std::string path, im::SliceState state, std::string reason, std::size_t entities = 0,
                           std::size_t nodes = 0) {
  im::IncrementalSlice s;
  s.path = std::move(path);
  s.state = state;
  s.reason = std::move(reason);
  s.graph_entities.assign(entities, "e");
  s.doc_tree_nodes.assign(nodes, "n");
  return s;
}

// These three lines open each expected manifest text, and the time must stay equal to the one set
// in `manifest_of`.
const std::string kHeading = "Incremental Manifest\n====================\ngenerated_at: 2026-01-02T03:04:05Z\n";

im::IncrementalManifest manifest_of(std::vector<im::IncrementalSlice> slices) {
  im::IncrementalManifest m;
  m.generated_at = "2026-01-02T03:04:05Z";
  m.slices = std::move(slices);
  // Counts `m.slices`, since the parameter has already been moved from.
  m.totals.slices = m.slices.size();
  // Each comparison adds 0 or 1. Missing slices go into no total here, so the renderer has to work
  // out their number itself: with 3 slices, 1 reused and 1 rebuilt, it prints missing=1.
  for (const auto& s : m.slices) {
    m.totals.reused_slices += s.state == im::SliceState::Reused;
    m.totals.rebuilt_slices += s.state == im::SliceState::Rebuilt;
  }
  return m;
}

TEST(IncrementalManifestText, ListsSlicesNotReusedWithTheirCounts) {
  // One slice per state. The reused one has 4 entities, yet neither its path nor that count may
  // appear in the output.
  const auto m = manifest_of({
      slice("a.rs", im::SliceState::Reused, "fingerprint_unchanged", 4),
      slice("b.rs", im::SliceState::Rebuilt, "content_or_metadata_changed", 2, 3),
      slice("gone.md", im::SliceState::Missing, "input_file_missing", 0, 1),
  });
  EXPECT_EQ(cmd::render_incremental_manifest_text(m),
            kHeading +
                "slices: 3 reused=1 rebuilt=1 missing=1\n"
                "- Rebuilt b.rs: content_or_metadata_changed (entities=2 doc_tree_nodes=3)\n"
                "- Missing gone.md: input_file_missing (entities=0 doc_tree_nodes=1)\n");
}

TEST(IncrementalManifestText, AllReusedShowsOnlyTheCounts) {
  const auto m = manifest_of({slice("a.rs", im::SliceState::Reused, "fingerprint_unchanged"),
                              slice("b.rs", im::SliceState::Reused, "fingerprint_unchanged")});
  EXPECT_EQ(cmd::render_incremental_manifest_text(m), kHeading + "slices: 2 reused=2 rebuilt=0 missing=0\n");
  // An empty manifest still prints the heading and the counts line, all zeros.
  EXPECT_EQ(cmd::render_incremental_manifest_text(manifest_of({})),
            kHeading + "slices: 0 reused=0 rebuilt=0 missing=0\n");
}

TEST(IncrementalManifestText, AtMostTwentyFiveSliceLinesWithoutANote) {
  std::vector<im::IncrementalSlice> slices;
  // Reused slices alternate with rebuilt ones to show that they do not use up the cap. If the
  // first 25 slices of either state were taken, the listing would stop at f12.rs; counting only
  // listed slices, it reaches f24.rs.
  for (int i = 0; i < 30; ++i) {
    slices.push_back(slice("f" + std::to_string(i) + ".rs", im::SliceState::Rebuilt, "new_slice"));
    slices.push_back(slice("r" + std::to_string(i) + ".rs", im::SliceState::Reused, "fingerprint_unchanged"));
  }
  const std::string text = cmd::render_incremental_manifest_text(manifest_of(std::move(slices)));
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  // Three heading lines and the counts line, then the 25 listed slices.
  EXPECT_EQ(lines, 4u + 25u);
  EXPECT_NE(text.find("- Rebuilt f24.rs: new_slice (entities=0 doc_tree_nodes=0)\n"), std::string::npos);
  EXPECT_EQ(text.find("f25.rs"), std::string::npos);
  // 58 is the length of this last line with its line break. If the line's wording changes, the
  // number must change too. Ending exactly here shows that no note about the 5 left-out slices
  // follows.
  EXPECT_EQ(text.substr(text.size() - 58), "- Rebuilt f24.rs: new_slice (entities=0 doc_tree_nodes=0)\n");
}

TEST(PartialRebuildPlanText, EveryKindButReusedUncapped) {
  im::PartialRebuildPlan plan;
  // One slice of each kind: the reused one is counted in the first line but gets no line of its
  // own.
  plan.slices = {{"a.rs", im::PartialRebuildKind::Reused, "fingerprint_unchanged"},
                 {"b.rs", im::PartialRebuildKind::Rebuilt, "content_or_metadata_changed"},
                 {"c.rs", im::PartialRebuildKind::Invalidated, "depends_on_changed_slice"},
                 {"d.rs", im::PartialRebuildKind::Deleted, "slice_deleted"}};
  plan.totals = {1, 1, 1, 1};
  plan.widened_scope = true;
  EXPECT_EQ(cmd::render_partial_rebuild_plan_text(plan),
            "partial-rebuild plan: reused=1 rebuilt=1 invalidated=1 deleted=1 widened_scope=true\n"
            "  [Rebuilt] b.rs (content_or_metadata_changed)\n"
            "  [Invalidated] c.rs (depends_on_changed_slice)\n"
            "  [Deleted] d.rs (slice_deleted)\n");

  im::PartialRebuildPlan many;
  // `totals` is left at its defaults, so the first line shows zeros despite 40 slices: the
  // renderer prints the stored totals and does not count the slices.
  for (int i = 0; i < 40; ++i) many.slices.push_back({"f" + std::to_string(i), im::PartialRebuildKind::Rebuilt, "x"});
  const std::string text = cmd::render_partial_rebuild_plan_text(many);
  // The last of the 40 is present, well past the 25 at which the manifest report stops.
  EXPECT_NE(text.find("  [Rebuilt] f39 (x)\n"), std::string::npos);
  // `rfind` with position 0 can match only at the start of the text, so a result of 0 means the
  // text begins with this line.
  EXPECT_EQ(text.rfind("partial-rebuild plan: reused=0 rebuilt=0 invalidated=0 deleted=0 widened_scope=false\n", 0),
            0u);
}

}  // namespace
