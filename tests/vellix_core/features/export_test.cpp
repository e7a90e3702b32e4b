// The feature index document: whole-document golden files, then the rules line by line.
#include "vellix_core/features/export.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixture_file.hpp"
#include "vellix_core/graph/graph_fixture.hpp"

namespace export_test {

namespace gm = vellix::graph::model;
namespace fc = vellix::feature_catalog;
using gm::EntityKind;
using vellix::graph::EntityGraph;
using vellix::graph::export_::render_feature_index;
using vellix::testing::feature_entity;
using vellix::testing::graph_entity;
using vellix::testing::make_graph;
using vellix::testing::read_fixture;

// Renders small entity graphs into the markdown feature index and checks the result, first against
// whole golden files, then row by row. Each test builds entities and relations, joins them with
// make_graph and calls render, which fixes the timestamp and the default configuration so that
// output is repeatable. Feature descriptions carry data in their text, such as "[1/2]" for tasks
// done and total, and the tests follow how it ends up in the phase, feature, crate and tag tables.
// Single rows are checked with has_line and whole groups of rows with lines_starting.
constexpr auto kTagged = gm::RelationKind::FeatureTaggedBy;
constexpr auto kImplemented = gm::RelationKind::FeatureImplementedBy;
// Passed in by the caller, not read from a clock; the footer of the document repeats it verbatim.
constexpr const char* kAt = "2026-03-01T12:00:00Z";

std::string render(const EntityGraph& g) { return render_feature_index(g, kAt, fc::default_export_config()); }

// The newlines on both sides force a whole-line match, so a longer row containing the text does
// not count. The first line of the document, or a last line without a newline, can never match.
// The argument may itself span several lines.
bool has_line(const std::string& doc, std::string_view line) {
  return doc.find("\n" + std::string(line) + "\n") != std::string::npos;
}

// The lines of `doc` that start with `prefix`, in order.
std::vector<std::string> lines_starting(const std::string& doc, std::string_view prefix) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < doc.size()) {
    size_t end = doc.find('\n', start);
    // A last line without a newline ends at the end of the document; start then moves past the
    // size and the loop stops.
    if (end == std::string::npos) end = doc.size();
    std::string_view line(doc.data() + start, end - start);
    // emplace_back is needed because building a std::string from a string_view is explicit; it
    // also copies the text, so the result does not depend on doc.
    if (line.starts_with(prefix)) out.emplace_back(line);
    start = end + 1;
  }
  return out;
}

std::vector<gm::Entity> crates(std::initializer_list<const char*> names) {
  std::vector<gm::Entity> out;
  for (const char* n : names) out.push_back(graph_entity(std::string("crate::") + n, EntityKind::Crate));
  return out;
}

// The two variants differ only by one struct entity and the tag relation that points at it, so
// their golden files isolate what a code tag changes.
EntityGraph phase_two(bool tagged) {
  std::vector<gm::Entity> entities = crates({"store"});
  entities.push_back(feature_entity("feature::phase-2::wal-writer", "wal writer [1/2]"));
  entities.push_back(feature_entity("feature::phase-2::compaction", "Compaction [0/1]"));
  std::vector<gm::Relation> relations = {{"feature::phase-2::wal-writer", "crate::store", kImplemented}};
  if (tagged) {
    entities.push_back(graph_entity("store::wal::Writer", EntityKind::Struct));
    relations.push_back({"feature::phase-2::wal-writer", "store::wal::Writer", kTagged});
  }
  return make_graph(std::move(entities), relations);
}

TEST(FeatureIndex, GoldenDocuments) {
  const EntityGraph empty;
  EXPECT_EQ(render(empty), read_fixture("feature_index/empty.md"));
  EXPECT_EQ(render(phase_two(false)), read_fixture("feature_index/phase2.md"));
  EXPECT_EQ(render(phase_two(true)), read_fixture("feature_index/phase2_tagged.md"));
}

TEST(FeatureIndex, ProgressBarsAndStatus) {
  struct Case {
    const char* description;
    const char* row;
  };
  // The bar has 20 cells, so 3/4 fills 15 of them. Status depends on the counts: nothing done is
  // Planned, even for 0/0, done equal to total is Complete, and the rest is In Progress, including
  // 7/2. A description without a count reads as 0/0.
  const Case cases[] = {
      {"A [3/4]", "| 1 | Phase 1 | In Progress | `###############.....` | 3/4 | 0 | -- |"},
      {"A [4/4]", "| 1 | Phase 1 | Complete | `####################` | 4/4 | 0 | -- |"},
      {"A", "| 1 | Phase 1 | Planned | `....................` | 0/0 | 0 | -- |"},
      {"A [0/5]", "| 1 | Phase 1 | Planned | `....................` | 0/5 | 0 | -- |"},
      // More done than total: the bar stays at 20 cells, the percentages are as computed.
      {"A [7/2]", "| 1 | Phase 1 | In Progress | `####################` | 7/2 | 0 | -- |"},
      {"A [18446744073709551615/1]",
       "| 1 | Phase 1 | In Progress | `####################` | 18446744073709551615/1 | 0 | -- |"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const std::string doc = render(make_graph({feature_entity("feature::phase-1::a", c.description)}));
    EXPECT_TRUE(has_line(doc, c.row)) << doc;
  }
  const std::string over = render(make_graph({feature_entity("feature::phase-1::a", "A [7/2]")}));
  // Percentages are not clamped as the bar is: 7/2 gives 350%.
  EXPECT_TRUE(has_line(over, "**Overall: 7/2 tasks (350%) | 0 code tags across 0 features**"));
  EXPECT_TRUE(has_line(over, "| A | explicit | `phase-1::a` | -- | 350% | -- | 7/2 | 0 |"));
  // Each done count is the largest 64-bit unsigned value, so their sum no longer fits in 64 bits.
  // The expected total is the exact sum, not one that wrapped around.
  const std::string huge = render(make_graph({feature_entity("feature::phase-1::a", "A [18446744073709551615/1]"),
                                              feature_entity("feature::phase-1::b", "B [18446744073709551615/1]")}));
  EXPECT_TRUE(has_line(huge,
                       "**Overall: 36893488147419103230/2 tasks (1844674407370955161500%) | 0 code tags "
                       "across 0 features**"));
}

TEST(FeatureIndex, CrateListsAreCut) {
  // Primary crates: four are listed, five are cut.
  for (int n : {4, 5}) {
    SCOPED_TRACE(n);
    std::vector<gm::Entity> entities = crates({"a", "b", "c", "d", "e"});
    entities.push_back(feature_entity("feature::phase-1::x", "X [0/1]"));
    std::vector<gm::Relation> relations;
    // Relations are added from the last crate to the first, so the a, b, c, d order in the output
    // must come from sorting and not from insertion.
    for (int i = n - 1; i >= 0; --i)
      relations.push_back({"feature::phase-1::x", std::string("crate::") + char('a' + i), kImplemented});
    const std::string doc = render(make_graph(std::move(entities), relations));
    const std::string primary = n == 4 ? "a, b, c, d" : "a, b, c, d, ... (5 total)";
    EXPECT_TRUE(has_line(doc, "| 1 | Phase 1 | Planned | `....................` | 0/1 | 0 | " + primary + " |")) << doc;
    // The feature row lists all its crates; only the phase row above is shortened.
    EXPECT_TRUE(has_line(doc, std::string("| X | explicit | `phase-1::x` | -- | 0% | ") +
                                  (n == 4 ? "a, b, c, d" : "a, b, c, d, e") + " | 0/1 | 0 |"))
        << doc;
  }
  // Features of one crate: five are listed, six are cut.
  for (int n : {5, 6}) {
    SCOPED_TRACE(n);
    std::vector<gm::Entity> entities = crates({"store"});
    std::vector<gm::Relation> relations;
    // Ids run from feature::fa upwards and names from Fa, which keeps the expected crate row in
    // plain alphabetical order.
    for (int i = 0; i < n; ++i) {
      const std::string id = std::string("feature::f") + char('a' + i);
      entities.push_back(feature_entity(id, std::string("F") + char('a' + i)));
      relations.push_back({id, "crate::store", kImplemented});
    }
    const std::string doc = render(make_graph(std::move(entities), relations));
    // The cut keeps five names and then gives the full count, so six features show Fa to Fe and
    // "(6 total)".
    EXPECT_TRUE(has_line(
        doc, n == 5 ? "| store | Fa, Fb, Fc, Fd, Fe | 0 |" : "| store | Fa, Fb, Fc, Fd, Fe, ... (6 total) | 0 |"))
        << doc;
  }
}

TEST(FeatureIndex, TwoCratesTablesAndVerbatimCells) {
  std::vector<gm::Entity> entities = crates({"web", "core"});
  entities.push_back(graph_entity("core::f", EntityKind::Function));
  entities.push_back(graph_entity("web::g", EntityKind::Function));
  entities.push_back(feature_entity("feature::phase-1::search", "Search | fast (FR-1, FR-2) [1/2]"));
  entities.push_back(feature_entity("feature::phase-1::other", "Other [0/1]"));
  // The web relation appears twice on purpose: the crate is listed once per feature, but the
  // footer still counts both relations. The last relation targets "core" without the "crate::"
  // prefix and is still credited to that crate.
  const EntityGraph g = make_graph(std::move(entities), {{"feature::phase-1::search", "crate::web", kImplemented},
                                                         {"feature::phase-1::search", "crate::core", kImplemented},
                                                         {"feature::phase-1::search", "crate::web", kImplemented},
                                                         {"feature::phase-1::search", "core::f", kTagged},
                                                         {"feature::phase-1::search", "web::g", kTagged},
                                                         {"feature::phase-1::other", "core", kImplemented}});
  const std::string doc = render(g);
  // The bar inside the description passes through unescaped, so the expected row shows it as is.
  // The FR numbers leave the name and fill their own column.
  EXPECT_TRUE(
      has_line(doc, "| Search | fast | explicit | `phase-1::search` | FR-1, FR-2 | 50% | core, web | 1/2 | 2 |"))
      << doc;
  // Both tags of Search count towards each of its crates, so core and web show 2 although each
  // holds just one of the tagged functions.
  EXPECT_EQ(lines_starting(doc, "| core |"), (std::vector<std::string>{"| core | Other, Search | fast | 2 |"}));
  EXPECT_EQ(lines_starting(doc, "| web |"), (std::vector<std::string>{"| web | Search | fast | 2 |"}));
  // The last column of the tag table is the phase, not a count.
  EXPECT_TRUE(has_line(doc, "| `phase-1::search` | Search | fast | 1 |"));
  EXPECT_TRUE(has_line(doc, "*Generated at 2026-03-01T12:00:00Z | 6 entities, 6 relations, 2 features, 2 tags*"));
}

TEST(FeatureIndex, GroupOrderAndUnscopedPhase) {
  // The entities are given out of order so that the output order has to come from the renderer.
  const EntityGraph g = make_graph({
      feature_entity("feature::phase-10::late", "Late [1/1]"),
      feature_entity("feature::write-path", "Write path"),
      feature_entity("feature::phase-2::early", "Early [0/1]"),
      feature_entity("feature::search::ranking", "Ranking [0/2]"),
      feature_entity("feature::phase-track-b::b", "Tracked [0/1]"),
      feature_entity("feature::phase-02::zero", "Zero [0/1]"),
  });
  const std::string doc = render(g);
  // Phases sort by number, so 2 comes before 10, while "02" and "2" remain separate groups. The
  // named phase track-b follows the numbered ones, and features without a phase come last under
  // Unscoped.
  EXPECT_EQ(lines_starting(doc, "## Phase "),
            (std::vector<std::string>{"## Phase 02: Phase 02 (Planned)", "## Phase 2: Phase 2 (Planned)",
                                      "## Phase 10: Phase 10 (Complete)", "## Phase track-b: Track B (Planned)",
                                      "## Phase : Unscoped (Planned)"}));
  // The unscoped group merges write-path, which has no count, with search::ranking at 0/2, hence
  // 0/2 in total.
  EXPECT_TRUE(has_line(doc, "|  | Unscoped | Planned | `....................` | 0/2 | 0 | -- |"));
  // The tag reference follows row order (order key, then tag), not group order: "phase-02" and
  // "phase-2" share key 2 and interleave by tag.
  EXPECT_EQ(lines_starting(doc, "| `"),
            (std::vector<std::string>{"| `phase-02::zero` | Zero | 02 |", "| `phase-2::early` | Early | 2 |",
                                      "| `phase-10::late` | Late | 10 |", "| `phase-track-b::b` | Tracked | track-b |",
                                      "| `search::ranking` | Ranking |  |", "| `write-path` | Write path |  |"}));
  // With no inferred features in the graph, the whole section is left out, heading included.
  EXPECT_FALSE(has_line(doc, "## Inferred Candidates"));

  // Configured names and texts.
  fc::ExportConfig config = fc::default_export_config();
  config.title = "Roadmap";
  config.description = "Line one\nline two";
  // Names are keyed by the phase id with its "phase-" prefix. They replace only the text after the
  // colon; the phase label and the status are still derived from the graph.
  config.phase_names = {{"phase-2", "Storage"}, {"", "Loose ends"}};
  const std::string named = render_feature_index(g, kAt, config);
  EXPECT_TRUE(has_line(named, "# Roadmap"));
  EXPECT_TRUE(has_line(named, "Line one\nline two"));
  EXPECT_TRUE(has_line(named, "## Phase 2: Storage (Planned)"));
  EXPECT_TRUE(has_line(named, "## Phase : Loose ends (Planned)"));
}

TEST(FeatureIndex, InferredCandidates) {
  // The bracket marker sets a feature's source: inferred, suggested or catalog, while Hybrid has
  // only a count and is explicit. An inferred marker also holds a confidence level and a list of
  // evidence kinds joined by "+". The key=value pairs after the marker supply further fields and
  // stay out of the displayed name.
  const EntityGraph g = make_graph({
      feature_entity("feature::search::hybrid", "Hybrid [1/1]"),
      feature_entity("feature::inferred::ranking",
                     "Ranking [inferred:high:docs+paths] tag=search::rank; evidence_count=3; evidence=x"),
      feature_entity("feature::inferred::bare", "Bare [inferred:low:] evidence_count=0; evidence=x"),
      feature_entity("feature::core::idea", "Idea [suggested:checklist] tasks=0/2"),
      feature_entity("feature::core::cat", "Cat [catalog:core] tasks=0/0; tags=x"),
  });
  const std::string doc = render(g);
  EXPECT_TRUE(has_line(doc, "## Inferred Candidates"));
  EXPECT_TRUE(has_line(doc,
                       "Inferred candidates are not authoritative until promoted into the feature registry or "
                       "checklist entries."));
  // An inferred feature appears twice, once as an ordinary feature row and once as a candidate.
  // Bare has no tag= pair and no evidence kinds, so the candidate row puts "--" in both places.
  EXPECT_EQ(lines_starting(doc, "| Bare |"),
            (std::vector<std::string>{"| Bare | inferred (low) | `inferred::bare` | -- | 0% | -- | 0/0 | 0 |",
                                      "| Bare | low | `--` | 0 (--) |"}));
  // The candidate's tag comes from the tag= pair, not from the entity id inferred::ranking, and
  // "docs+paths" is shown as "docs, paths".
  EXPECT_TRUE(has_line(doc, "| Ranking | high | `search::rank` | 3 (docs, paths) |"));
  // Only catalog and explicit rows are valid tags; the suggested one is still a feature row.
  EXPECT_EQ(lines_starting(doc, "| `"),
            (std::vector<std::string>{"| `core::cat` | Cat |  |", "| `search::hybrid` | Hybrid |  |"}));
  // Here the task count comes from tasks=0/2, since the bracket is taken by the source marker.
  EXPECT_TRUE(has_line(doc, "| Idea | suggested | `core::idea` | -- | 0% | -- | 0/2 | 0 |"));
}

}  // namespace export_test
