// The track table, the phase order key, phase display names, the export settings and the phase rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vellix_core/registries/feature_catalog.hpp"

namespace {

namespace fc = vellix::feature_catalog;
using vellix::testing::TempDir;

// Checks how phase text becomes a sort key, a display name and a track, then how export settings
// load from a workspace and how phase rows are collected. The tests are independent; the track
// table test also checks its labels against the order key, so the table and the key rules have to
// change together.
TEST(FeaturePhases, OrderKey) {
  // One leading "phase-" is removed, then the rest is read as a 32-bit number with at most one
  // plus sign. Overflow, trailing text or a second prefix gives the fallback 999. For "track-" the
  // key is 100 plus the first letter minus 'a', so "track-c" is 102 and "track-A" is 100 + 65 - 97
  // = 68; no letter gives 100.
  const std::pair<std::string, uint32_t> cases[] = {
      {"phase-2", 2},
      {"2", 2},
      {"+2", 2},
      {"phase-+7", 7},
      {"phase-10", 10},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"4294967296", 999},
      {"99999999999999999999", 999},
      {"+", 999},
      {"-2", 999},
      {"++2", 999},
      {"phase-x", 999},
      {"", 999},
      {"phase-", 999},
      {"phase-phase-2", 999},
      {"2a", 999},
      {"track-", 100},
      {"track-a", 100},
      {"track-c", 102},
      {"track-A", 68},
      {"phase-track-b", 101},
      {"track-cd", 102},
      {"track", 999},
      {"trackc", 999},
      {"backlog", 200},
      {"phase-backlog", 200},
      {"backlogs", 999},
      {"Backlog", 999},
  };
  for (const auto& [phase, want] : cases) EXPECT_EQ(fc::phase_order_key(phase), want) << phase;
  // A lettered phase's key follows the code point of its letter, whatever it is.
  EXPECT_EQ(fc::phase_order_key("track-\xc3\xa9"), 100u + 0xE9 - 'a');
  // The explicit length keeps the NUL in the string, and its key is 100 + 0 - 97 = 3.
  EXPECT_EQ(fc::phase_order_key(std::string("track-\0", 7)), 3u);
}

TEST(FeaturePhases, DisplayNames) {
  const fc::ExportConfig defaults = fc::default_export_config();
  // After one "phase-" is removed, digits become "Phase N" with leading zeros kept; other text is
  // split at hyphens and underscores and capitalised. Words wholly in capitals stay, but "wAL"
  // becomes "Wal". Uppercasing can lengthen a word, as sharp s becomes SS. That literal is in two
  // pieces because the "e" of "eta" would otherwise be read as part of the hex escape.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Unscoped"},
      {"phase-", "Unscoped"},
      {"phase-07", "Phase 07"},
      {"3", "Phase 3"},
      {"phase-3", "Phase 3"},
      {"core-engine", "Core Engine"},
      {"io_uring", "Io Uring"},
      {"MVCC-wal", "MVCC Wal"},
      {"\xc3\x9f"
       "eta",
       "SSeta"},
      {"--", ""},
      {"_-_", ""},
      {"storage", "Storage"},
      {"phase-beta-RC", "Beta RC"},
      {"wAL", "Wal"},
      {"v2", "V2"},
      {"éclair", "Éclair"},
      {"track-b", "Track B"},
      {"phase-+7", "+7"},
  };
  for (const auto& [phase, want] : cases) EXPECT_EQ(fc::phase_display_name(phase, defaults), want) << phase;

  fc::ExportConfig prefixed = defaults;
  // A configured "phase-3" also names the bare phase "3".
  prefixed.phase_names = {{"phase-3", "Search"}};
  EXPECT_EQ(fc::phase_display_name("3", prefixed), "Search");
  EXPECT_EQ(fc::phase_display_name("phase-3", prefixed), "Search");
  EXPECT_EQ(fc::phase_display_name("4", prefixed), "Phase 4");
  fc::ExportConfig bare = defaults;
  // The fallback works one way only: a name configured for "3" does not reach "phase-3".
  bare.phase_names = {{"3", "Search"}};
  EXPECT_EQ(fc::phase_display_name("3", bare), "Search");
  EXPECT_EQ(fc::phase_display_name("phase-3", bare), "Phase 3");
}

TEST(FeaturePhases, TrackTable) {
  const fc::TrackTable& t = fc::kTrackTable;
  // Prefix words count only at the start of the text, so "x-" in front prevents a match.
  for (std::string_view word : t.prefix_words) {
    EXPECT_EQ(fc::track_table_phase(std::string(word) + "-plan"), std::string(word)) << word;
    EXPECT_EQ(fc::track_table_phase("x-" + std::string(word)), std::nullopt) << word;
  }
  // A pattern must start the text and be followed by its end or a hyphen; what follows the hyphen
  // is dropped from the phase.
  for (std::string_view word : t.pattern_words) {
    const std::string phase = "phase-" + std::string(word);
    EXPECT_EQ(fc::track_table_phase(phase), phase);
    EXPECT_EQ(fc::track_table_phase(phase + "-2"), phase);
    EXPECT_EQ(fc::track_table_phase(phase + "x"), std::nullopt);
    EXPECT_EQ(fc::track_table_phase("x" + phase), std::nullopt);
  }
  // Substring words match inside the text as well, and the position of a word in the table decides
  // which label it gives. Reordering them would change the result.
  EXPECT_EQ(fc::track_table_phase("my-" + std::string(t.substring_words[0]) + "-plan"),
            std::string(t.letter_track_label));
  EXPECT_EQ(fc::track_table_phase("q3-" + std::string(t.substring_words[1])), std::string(t.second_track_label));
  EXPECT_EQ(fc::track_table_phase("io-" + std::string(t.substring_words[2])),
            "phase-" + std::string(t.substring_words[2]));
  // Substring rules come first: a security backlog is on the second track.
  EXPECT_EQ(fc::track_table_phase(std::string(t.prefix_words[0]) + "-" + std::string(t.substring_words[1])),
            std::string(t.second_track_label));
  EXPECT_EQ(fc::track_table_phase("roadmap"), std::nullopt);
  EXPECT_EQ(fc::track_table_phase(""), std::nullopt);
  // The lettered and second tracks rank where the order key puts them.
  EXPECT_EQ(fc::phase_order_key(std::string(t.letter_track_label) + "-a"), 100u);
  EXPECT_EQ(fc::phase_order_key(t.second_track_label), 200u);
}

TEST(FeaturePhases, ExportConfig) {
  const fc::ExportConfig defaults = fc::default_export_config();
  EXPECT_EQ(defaults.title, "Feature Index");
  EXPECT_EQ(defaults.description,
            "Tracks declared and checklist-derived features with completion status, implementing crates, and "
            "code/doc traceability.");
  EXPECT_TRUE(defaults.phase_names.empty());

  struct Case {
    const char* doc;
    std::string title, description;
    std::map<std::string, std::string> names;
    size_t warnings;
  };
  // Blank values fall back to the defaults, but "  T " keeps its spaces. A missing file or section
  // is silent, while a wrong type or a syntax error gives one warning and the defaults. A bad
  // value in another section neither warns nor blocks the title.
  const Case cases[] = {
      {nullptr, defaults.title, defaults.description, {}, 0},
      {"[other]\nx = 1\n", defaults.title, defaults.description, {}, 0},
      {"[feature_index]\ntitle = \"   \"\ndescription = \"\\t\"\n", defaults.title, defaults.description, {}, 0},
      {"[feature_index]\ntitle = \"  T \"\n[feature_index.phase_names]\nphase-3 = \"Search\"\n",
       "  T ",
       defaults.description,
       {{"phase-3", "Search"}},
       0},
      {"[feature_index]\ndescription = \"D\"\n", defaults.title, "D", {}, 0},
      {"[feature_index]\ntitle = 3\n", defaults.title, defaults.description, {}, 1},
      {"[features]\nrecognition = \"bad\"\n[feature_index]\ntitle = \"T\"\n", "T", defaults.description, {}, 0},
      {"[feature_index\n", defaults.title, defaults.description, {}, 1},
  };
  for (const Case& c : cases) {
    // A new directory for each case keeps one case's vellix.toml from being read by the next.
    TempDir ws;
    if (c.doc) ws.write("vellix.toml", c.doc);
    std::vector<std::string> lines;
    fc::ExportConfig got = fc::load_export_config(ws.path(), [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(got.title, c.title) << (c.doc ? c.doc : "(none)");
    EXPECT_EQ(got.description, c.description) << (c.doc ? c.doc : "(none)");
    EXPECT_EQ(got.phase_names, c.names) << (c.doc ? c.doc : "(none)");
    EXPECT_EQ(lines.size(), c.warnings) << (c.doc ? c.doc : "(none)");
  }
}

TEST(FeaturePhases, CollectRowsInKeyOrder) {
  std::map<std::string, fc::FeatureCatalogPhase> rows;
  // The map key replaces the phase stored in the row, so "ignored" must come out as "phase-2".
  rows["phase-2"] = {"ignored", "Phase 2", 2, 2, 0, 3, 4};
  rows[""] = {"", "Unscoped", 1, 0, 1, 1, 0};
  rows["alpha"] = {"x", "Alpha", 1, 1, 0, 1, 1};
  const auto out = fc::collect_catalog_phase_rows(std::move(rows));
  // Rows keep the map's text order, not the phase order key, which would put phase-2 first.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], (fc::FeatureCatalogPhase{"", "Unscoped", 1, 0, 1, 1, 0}));
  EXPECT_EQ(out[1], (fc::FeatureCatalogPhase{"alpha", "Alpha", 1, 1, 0, 1, 1}));
  EXPECT_EQ(out[2], (fc::FeatureCatalogPhase{"phase-2", "Phase 2", 2, 2, 0, 3, 4}));
  EXPECT_TRUE(fc::collect_catalog_phase_rows({}).empty());
}

}  // namespace
