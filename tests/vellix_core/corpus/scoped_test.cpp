// The scoped DocTree of a blast radius: seeds, path order and admission, filing of reasons by
// entity kind, pruning, node reasons, the manifest parts, and the small text helpers.
#include "vellix_core/corpus/scoped.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vellix_core/corpus/corpus_support.hpp"

namespace vellix::doc_tree {
namespace scoped_test {

using namespace corpus_testing;
using graph::query::BlastRadiusMode;
using vellix::testing::TempDir;

// One crate with a chain of callers of app::core (distances 1 to 4), a test at distance 1 and one
// at distance 4, an endpoint, a design document with two sections that use app::core, and a
// feature implemented by it.
struct Workspace {
  // The files written here and the entities in the graph describe the same layout. entity_context
  // passes both to the builder, so a change to one has to be carried over to the other.
  TempDir dir;
  graph::EntityGraph graph;

  // With the default empty feature_file the feature entity names no source file. Passing
  // "crates/app/tests/it.rs" ties the feature to that file, and a feature seed then marks the
  // file's pages as well.
  explicit Workspace(std::string feature_file = "") {
    dir.write("crates/app/src/lib.rs",
              "pub fn core() {\n    let x = 1;\n}\npub fn caller() {\n    core();\n}\npub fn far1() {}\n"
              "pub fn far2() {}\npub fn far3() {}\n");
    // The first four lines are test_core with its attribute, the last two test_far, which matches
    // the ranges 1 to 4 and 5 to 6 used below. test_far has an empty body: its tie to far2 comes
    // from the relation alone.
    dir.write("crates/app/tests/it.rs", "#[test]\nfn test_core() {\n    core();\n}\n#[test]\nfn test_far() {}\n");
    dir.write("docs/design.md", "# Design\nAbout core.\n## Details\nmore\n");
    add(graph, entity("app::core", EntityKind::Function, "crates/app/src/lib.rs", 1, 3));
    add(graph, entity("app::caller", EntityKind::Function, "crates/app/src/lib.rs", 4, 6));
    add(graph, entity("app::far1", EntityKind::Function, "crates/app/src/lib.rs", 7, 7));
    add(graph, entity("app::far2", EntityKind::Function, "crates/app/src/lib.rs", 8, 8));
    add(graph, entity("app::far3", EntityKind::Function, "crates/app/src/lib.rs", 9, 9));
    add(graph, entity("app::tests::test_core", EntityKind::TestFunction, "crates/app/tests/it.rs", 1, 4));
    add(graph, entity("app::tests::test_far", EntityKind::TestFunction, "crates/app/tests/it.rs", 5, 6));
    // The endpoint starts on the same line as app::core, and the expected tree lists it just
    // before app::core among the file's children.
    add(graph, entity("api::GET /core", EntityKind::ApiEndpoint, "crates/app/src/lib.rs", 1, 1));
    add(graph, entity("doc::docs/design.md", EntityKind::DesignDoc, "docs/design.md", 1, 4));
    add(graph, entity("doc-section::docs/design.md#a", EntityKind::DocSection, "docs/design.md", 1, 2));
    add(graph, entity("doc-section::docs/design.md#b", EntityKind::DocSection, "docs/design.md", 3, 4));
    add(graph, entity("feature::app::core-thing", EntityKind::Feature, feature_file, 0, std::nullopt, "Core thing"));
    // Relations point from the dependent to what it depends on, and the blast radius walks them
    // backwards. From app::core this gives caller at distance 1, far1 at 2, far2 at 3 and far3 at
    // 4. Turning an edge round would take its source out of the radius of core.
    relate(graph, "app::caller", "app::core", RelationKind::Calls);
    relate(graph, "app::far1", "app::caller", RelationKind::Calls);
    relate(graph, "app::far2", "app::far1", RelationKind::Calls);
    relate(graph, "app::far3", "app::far2", RelationKind::Calls);
    relate(graph, "app::tests::test_core", "app::core", RelationKind::Tests);
    // This test hangs on far2, which is already three steps from core, so it lies at distance 4
    // and counts as broad. It is the counterpart of test_core at distance 1 in the tests that
    // switch broad paths off.
    relate(graph, "app::tests::test_far", "app::far2", RelationKind::Tests);
    relate(graph, "api::GET /core", "app::core", RelationKind::EndpointHandler);
    relate(graph, "doc-section::docs/design.md#a", "app::core", RelationKind::Uses);
    relate(graph, "doc-section::docs/design.md#b", "app::core", RelationKind::Uses);
    relate(graph, "feature::app::core-thing", "app::core", RelationKind::FeatureImplementedBy);
  }

  // Computes the blast radius of one entity and builds the scoped tree from it in one go. Tests
  // that need a file seed or a hand-made report call build_blast_radius_context themselves.
  ScopedDocTree entity_context(std::string_view id, BlastRadiusMode mode = BlastRadiusMode::Conservative,
                               ScopedDocTreeOptions options = {}) const {
    return build_blast_radius_context(graph, dir.path(), graph::query::blast_radius_for_entity(graph, id), mode,
                                      options);
  }
};

// "category: detail" of each reason.
std::vector<std::string> reason_lines(const ReasonList& reasons) {
  // The list order is kept, because several tests rely on the first line being the seed or the
  // page's own impact reason.
  std::vector<std::string> out;
  for (const DocTreeReason& r : reasons) out.push_back(r.category + ": " + r.detail);
  return out;
}

// The scoped tree, one line per node: its title, "(context)" for a node kept without its text,
// then one indented line per reason.
std::string dump(const ScopedDocTree& scoped) {
  std::string out;
  // The walk visits a parent before its children, and returning false lets it go on, so the whole
  // tree ends up in the output.
  walk_nodes(scoped.doc.structure, [&](const IndexNode& n, size_t depth) {
    out.append(2 * depth, ' ');
    out += n.title;
    // The marker shows that the text is absent, not that it is empty: a node whose text is an
    // empty string would get no marker.
    if (!n.text) out += " (no text)";
    out += '\n';
    // A node without an entry simply prints its title, as the "Crates" page below the feature
    // does. Reasons are indented four more than the title: at depth 3 the title has 6 spaces and
    // its reasons have 10.
    auto it = scoped.reasons.find(n.node_id);
    if (it != scoped.reasons.end())
      for (const std::string& line : reason_lines(it->second)) out += std::string(2 * depth + 4, ' ') + line + '\n';
    return false;
  });
  return out;
}

// Every reason line of the result, over all nodes.
std::vector<std::string> all_reason_lines(const ScopedDocTree& scoped) {
  // Lines come out in the order of the reasons map, which is keyed by node id, not in reading
  // order of the tree. Callers therefore sort the result or look at each line by itself.
  std::vector<std::string> out;
  for (const auto& [id, list] : scoped.reasons)
    for (const std::string& line : reason_lines(list)) out.push_back(line);
  return out;
}

// Looks for an exact category name on any node, so a test can state that a whole kind of reason is
// absent without naming the pages.
bool any_category(const ScopedDocTree& scoped, std::string_view category) {
  for (const auto& [id, list] : scoped.reasons)
    for (const DocTreeReason& r : list)
      if (r.category == category) return true;
  return false;
}

// Gives null both when no node has this title and when the node carries no reasons, so callers
// assert on the pointer before reading. The pointer leads into scoped and is valid only while that
// tree lives.
const ReasonList* reasons_of(const ScopedDocTree& scoped, std::string_view title) {
  const IndexNode* n = find_titled(scoped.doc.structure, title);
  if (!n) return nullptr;
  auto it = scoped.reasons.find(n->node_id);
  return it == scoped.reasons.end() ? nullptr : &it->second;
}

// Each step of an admitted path files a context reason on both its ends: "source" on the
// dependent, "target" on what it depends on. So app::core is nowhere a source, far3 is nowhere a
// target, and caller is both for every farther end on its chain. Category outranks kind in the
// order, which is why the broad test_far comes after the likely far2, although test_core comes
// first of all.
TEST(ScopedDocTree, EntitySeedKeepsTheTouchedPagesWithTheirReasons) {
  Workspace w;
  const ScopedDocTree scoped = w.entity_context("app::core");
  // Reasons follow the path order: category, end kind rank, distance, id. The two sections give
  // the same docs reason but for their paths, so each page of their file shows it once.
  EXPECT_EQ(dump(scoped),
            "Code (no text)\n"
            "  crate::app (no text)\n"
            "    crates/app/src/lib.rs (no text)\n"
            "      api::GET /core\n"
            "          Affected endpoint: ApiEndpoint reached by blast-radius\n"
            "          Impact path context: Intermediate source for api::GET /core\n"
            "      app::core\n"
            "          Seed: Seed entity\n"
            "          Impact path context: Intermediate target for app::tests::test_core\n"
            "          Impact path context: Intermediate target for api::GET /core\n"
            "          Impact path context: Intermediate target for doc-section::docs/design.md#a\n"
            "          Impact path context: Intermediate target for doc-section::docs/design.md#b\n"
            "          Impact path context: Intermediate target for feature::app::core-thing\n"
            "          Impact path context: Intermediate target for app::caller\n"
            "          Impact path context: Intermediate target for app::far1\n"
            "          Impact path context: Intermediate target for app::far2\n"
            "          Impact path context: Intermediate target for app::tests::test_far\n"
            "          Impact path context: Intermediate target for app::far3\n"
            "      app::caller\n"
            "          Direct impact: Function reached by blast-radius\n"
            "          Impact path context: Intermediate source for app::caller\n"
            "          Impact path context: Intermediate source for app::far1\n"
            "          Impact path context: Intermediate target for app::far1\n"
            "          Impact path context: Intermediate source for app::far2\n"
            "          Impact path context: Intermediate target for app::far2\n"
            "          Impact path context: Intermediate source for app::tests::test_far\n"
            "          Impact path context: Intermediate target for app::tests::test_far\n"
            "          Impact path context: Intermediate source for app::far3\n"
            "          Impact path context: Intermediate target for app::far3\n"
            "      app::far1\n"
            "          Likely impact: Function reached by blast-radius\n"
            "          Impact path context: Intermediate source for app::far1\n"
            "          Impact path context: Intermediate source for app::far2\n"
            "          Impact path context: Intermediate target for app::far2\n"
            "          Impact path context: Intermediate source for app::tests::test_far\n"
            "          Impact path context: Intermediate target for app::tests::test_far\n"
            "          Impact path context: Intermediate source for app::far3\n"
            "          Impact path context: Intermediate target for app::far3\n"
            "      app::far2\n"
            "          Likely impact: Function reached by blast-radius\n"
            "          Impact path context: Intermediate source for app::far2\n"
            "          Impact path context: Intermediate source for app::tests::test_far\n"
            "          Impact path context: Intermediate target for app::tests::test_far\n"
            "          Impact path context: Intermediate source for app::far3\n"
            "          Impact path context: Intermediate target for app::far3\n"
            "      app::far3\n"
            "          Broad impact: Function reached by blast-radius\n"
            "          Impact path context: Intermediate source for app::far3\n"
            "    crates/app/tests/it.rs (no text)\n"
            "      app::tests::test_core\n"
            "          Affected test: TestFunction reached by blast-radius\n"
            "          Impact path context: Intermediate source for app::tests::test_core\n"
            "      app::tests::test_far\n"
            "          Affected test: TestFunction reached by blast-radius\n"
            "          Impact path context: Intermediate source for app::tests::test_far\n"
            "Features (no text)\n"
            "  Explicit (no text)\n"
            "    Phase app (no text)\n"
            "      app::core-thing\n"
            "          Relevant feature: Feature reached by blast-radius\n"
            "          Impact path context: Intermediate source for feature::app::core-thing\n"
            "        Crates\n"
            "Documentation (no text)\n"
            "  docs/design.md (no text)\n"
            "      Relevant docs: DocSection reached by blast-radius\n"
            "      Impact path context: Intermediate source for doc-section::docs/design.md#a\n"
            "      Impact path context: Intermediate source for doc-section::docs/design.md#b\n"
            "    Design\n"
            "        Relevant docs: DocSection reached by blast-radius\n"
            "        Impact path context: Intermediate source for doc-section::docs/design.md#a\n"
            "        Impact path context: Intermediate source for doc-section::docs/design.md#b\n"
            "      Details\n"
            "          Relevant docs: DocSection reached by blast-radius\n"
            "          Impact path context: Intermediate source for doc-section::docs/design.md#a\n"
            "          Impact path context: Intermediate source for doc-section::docs/design.md#b\n");
}

// Checks the parts derived from the same tree that the previous test prints, so the counts here
// can be checked against that dump line by line.
TEST(ScopedDocTree, EntitySeedManifestParts) {
  Workspace w;
  const ScopedDocTree scoped = w.entity_context("app::core");
  EXPECT_EQ(scoped.source, "app::core");
  EXPECT_EQ(scoped.mode, "conservative");
  // The id is a fixed prefix plus the source in slug form, where "::" becomes one dash, while
  // title and description keep the source as written.
  EXPECT_EQ(scoped.doc.header(), (DocTreeHeader{"blast-radius-context-app-core", "Blast radius context for app::core",
                                                "Scoped DocTree generated from blast-radius analysis for app::core.",
                                                DocTreeCorpusKind::Corpus, ".", std::nullopt}));
  // The 10 entities are the ends of the impact paths: four functions, two tests, the endpoint, two
  // sections and the feature. The 12 pages are those with at least one reason: six code entities,
  // two tests, the feature page, and the document's file page with its two sections.
  EXPECT_EQ(scoped.summary,
            "Scoped context for app::core with 10 affected entities, 2 affected tests, and 12 indexed pages carrying "
            "graph reasons.");
  // Counts reasons over all pages, not paths. Two section paths give 3 docs reasons, because each
  // of the document's three pages shows the equal reason once. The 42 context reasons are 10 on
  // core, 9 on caller, 7 on far1, 5 on far2, 6 on the document pages and 1 on each of the
  // endpoint, far3, both tests and the feature.
  EXPECT_EQ(scoped.sections, (std::vector<DocTreeManifestSection>{{"Seed", 1},
                                                                  {"Direct impact", 1},
                                                                  {"Likely impact", 2},
                                                                  {"Broad impact", 1},
                                                                  {"Affected test", 2},
                                                                  {"Affected endpoint", 1},
                                                                  {"Relevant docs", 3},
                                                                  {"Relevant feature", 1},
                                                                  {"Impact path context", 42}}));
  // Code: root, crate, two files, six entities and two tests; features: root, group, phase,
  // feature, crates; docs: root, file, two sections.
  EXPECT_EQ(scoped.stats, (DocTreeStats{12, 5, 4}));
  // One entry for each page that has reasons, the same 12 as in the summary. It is an assertion
  // that stops the test, since the next lines index into the list.
  ASSERT_EQ(scoped.top_pages.size(), 12u);
  // Entries follow the order of the tree, not the strength of the reason: the endpoint stands
  // before the seed because its page comes first. The text shown is the detail of the page's first
  // reason.
  EXPECT_EQ(scoped.top_pages[0],
            (DocTreeTopPage{find_titled(scoped.doc.structure, "api::GET /core")->node_id, "api::GET /core",
                            "crates/app/src/lib.rs", "ApiEndpoint reached by blast-radius"}));
  EXPECT_EQ(scoped.top_pages[1].reason, "Seed entity");
  // The outline also holds the nodes kept merely as context, so its size is the sum of the three
  // stats: 12 + 5 + 4 = 21.
  ASSERT_EQ(scoped.outline.size(), 21u);
  EXPECT_EQ(scoped.outline[0].title, "Code");
  EXPECT_EQ(scoped.outline[0].node_id, scoped.doc.structure[0].node_id);
  // In pre-order, entry 3 is the first page inside the first file: Code is at depth 0, the crate
  // at 1, the file at 2 and the endpoint at 3.
  EXPECT_EQ(scoped.outline[3].depth, 3u);
  // Three fixed phrases, the source's term and those of the first eight entity keys, sorted,
  // without repeats, cut to eight: "test_core" falls off the end.
  EXPECT_EQ(scoped.suggested_queries, (std::vector<std::string>{"affected tests", "caller", "core", "far1", "far2",
                                                                "far3", "public surfaces", "relevant docs"}));
}

TEST(ScopedDocTree, LimitsOnTopPagesAndOutlineCountZeroAsOne) {
  Workspace w;
  // The last row sets limits above what there is, so its wants are the full sizes from the
  // manifest test, 12 pages and 21 outline entries. The middle row uses different limits for the
  // two lists, which would expose one being applied to the other.
  const struct {
    uint64_t top_pages, outline;
    size_t want_top_pages, want_outline;
  } cases[] = {{0, 0, 1, 1}, {2, 5, 2, 5}, {100, 100, 12, 21}};
  for (const auto& c : cases) {
    ScopedDocTreeOptions options;
    options.top_page_limit = c.top_pages;
    options.outline_limit = c.outline;
    const ScopedDocTree scoped = w.entity_context("app::core", BlastRadiusMode::Conservative, options);
    EXPECT_EQ(scoped.top_pages.size(), c.want_top_pages) << c.top_pages;
    EXPECT_EQ(scoped.outline.size(), c.want_outline) << c.outline;
  }
}

// Which paths give their page reasons, by mode and options. The page reasons of the whole result
// are listed as "category: end" in filing order.
TEST(ScopedDocTree, PathAdmissionByModeLimitAndBreadth) {
  Workspace w;
  // Builds the tree for one set of options and reduces it to the distinct impact reasons. Seed and
  // context lines are left out, because they would appear whatever the row is about or merely echo
  // the paths' steps.
  auto page_reasons = [&](BlastRadiusMode mode, uint64_t path_limit, bool include_broad) {
    ScopedDocTreeOptions options;
    options.path_limit = path_limit;
    options.include_broad = include_broad;
    const ScopedDocTree scoped = w.entity_context("app::core", mode, options);
    std::vector<std::string> out;
    for (const std::string& line : all_reason_lines(scoped))
      if (!line.starts_with("Impact path context") && !line.starts_with("Seed")) out.push_back(line);
    // The same line can sit on several pages, as the docs reason does on three. Sorting and
    // dropping repeats leaves one line per kind of reason, so a row checks which kinds appear, not
    // how often or in which order.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  const std::string test = "Affected test: TestFunction reached by blast-radius";
  const std::string endpoint = "Affected endpoint: ApiEndpoint reached by blast-radius";
  const std::string docs = "Relevant docs: DocSection reached by blast-radius";
  const std::string feature = "Relevant feature: Feature reached by blast-radius";
  const std::string direct = "Direct impact: Function reached by blast-radius";
  const std::string likely = "Likely impact: Function reached by blast-radius";
  const std::string broad = "Broad impact: Function reached by blast-radius";
  const struct {
    const char* name;
    BlastRadiusMode mode;
    // Seven paths from core end in neither a test nor an endpoint: caller, far1, far2, far3, two
    // sections and the feature. A limit of 120 therefore cuts nothing, and those rows show the
    // effect of mode or breadth alone.
    uint64_t path_limit;
    // Setting this to false drops far3 and test_far, both at distance 4. The "Affected test" line
    // still stays in that row, because test_core at distance 1 gives the same text.
    bool include_broad;
    std::vector<std::string> want;
  } cases[] = {
      {"conservative takes all",
       BlastRadiusMode::Conservative,
       120,
       true,
       {test, broad, direct, endpoint, likely, docs, feature}},
      // The first other path in order is a docs section (kind rank 3, before functions); tests
      // and endpoints never count.
      {"limit 1", BlastRadiusMode::Conservative, 1, true, {test, endpoint, docs}},
      {"limit 0 counts as 1", BlastRadiusMode::Conservative, 0, true, {test, endpoint, docs}},
      // Both sections, then the feature, then the direct caller.
      {"limit 4", BlastRadiusMode::Conservative, 4, true, {test, direct, endpoint, docs, feature}},
      {"test selection", BlastRadiusMode::TestSelection, 120, true, {test, endpoint}},
      {"release notes", BlastRadiusMode::ReleaseNotes, 120, true, {test, endpoint, docs, feature}},
      {"no broad paths", BlastRadiusMode::Conservative, 120, false, {test, direct, endpoint, likely, docs, feature}},
  };
  for (const auto& c : cases) {
    // The rows list their lines in an order that is easy to read, so a copy is sorted to match the
    // sorted result; the table itself is const.
    std::vector<std::string> want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(page_reasons(c.mode, c.path_limit, c.include_broad), want) << c.name;
  }
}

TEST(ScopedDocTree, BroadTestsAreLeftOutWithoutBroadPaths) {
  Workspace w;
  ScopedDocTreeOptions options;
  // Breadth is checked before the end kind can help: a test is exempt from the path limit, but not
  // from this switch.
  options.include_broad = false;
  const ScopedDocTree scoped = w.entity_context("app::core", BlastRadiusMode::Conservative, options);
  // test_far is four steps away: not even its page survives.
  EXPECT_EQ(find_titled(scoped.doc.structure, "app::tests::test_far"), nullptr);
  // The near test stays, which shows that distance decides here and not the entity kind.
  ASSERT_NE(reasons_of(scoped, "app::tests::test_core"), nullptr);
}

// In this mode the paths to test_core, test_far and the endpoint are admitted, and functions
// appear just as steps on the way to them.
TEST(ScopedDocTree, TestSelectionKeepsPathContextOnly) {
  Workspace w;
  const ScopedDocTree scoped = w.entity_context("app::core", BlastRadiusMode::TestSelection);
  // None of the paths that end in a function, a section or a feature is admitted, so none of these
  // categories may turn up on any page.
  for (const char* category : {"Direct impact", "Likely impact", "Broad impact", "Relevant docs", "Relevant feature"})
    EXPECT_FALSE(any_category(scoped, category)) << category;
  // The steps of the test paths still tie the functions between.
  const ReasonList* far2 = reasons_of(scoped, "app::far2");
  // The path runs test_far, far2, far1, caller, core. far2 is the target of its last step and the
  // source of the one before, which gives exactly two reasons and no impact reason of its own.
  ASSERT_NE(far2, nullptr);
  EXPECT_EQ(reason_lines(*far2),
            (std::vector<std::string>{"Impact path context: Intermediate source for app::tests::test_far",
                                      "Impact path context: Intermediate target for app::tests::test_far"}));
  // far3 lies on no path to a test or the endpoint, so its page is pruned. With no section path
  // admitted the Documentation root has nothing to hold and goes as well; no empty root is left
  // behind.
  EXPECT_EQ(find_titled(scoped.doc.structure, "app::far3"), nullptr);
  EXPECT_EQ(find_titled(scoped.doc.structure, "Documentation"), nullptr);
}

TEST(ScopedDocTree, PathReasonsCarryCategoryDistanceAndSteps) {
  Workspace w;
  const ScopedDocTree scoped = w.entity_context("app::core");
  const ReasonList* far1 = reasons_of(scoped, "app::far1");
  ASSERT_NE(far1, nullptr);
  // A page's own impact reason comes before the context reasons of the paths that pass through it,
  // so the front entry is the one for the path ending at far1.
  const DocTreeReason& own = far1->front();
  EXPECT_EQ(own.category, "Likely impact");
  // The category is the heading shown to the reader, while impact_category holds the lower-case
  // name of the path's impact class.
  EXPECT_EQ(own.impact_category, "likely");
  // The distance equals the number of steps, here far1 to caller and caller to core.
  EXPECT_EQ(own.distance, 2u);
  ASSERT_EQ(own.steps().size(), 2u);
  // From the source outwards, each step as stored.
  EXPECT_EQ(own.steps()[0].from, "app::caller");
  EXPECT_EQ(own.steps()[0].to, "app::core");
  EXPECT_EQ(own.steps()[1].from, "app::far1");
  EXPECT_EQ(own.steps()[1].to, "app::caller");
  // The seed has neither category nor path.
  const ReasonList* core = reasons_of(scoped, "app::core");
  ASSERT_NE(core, nullptr);
  // A seed is filed without a path, so class and distance are unset and the trail is null. Reading
  // steps() on such a reason is allowed and gives an empty list, as the next line checks.
  EXPECT_EQ(core->front(), (DocTreeReason{"Seed", "Seed entity", std::nullopt, std::nullopt, nullptr}));
  EXPECT_TRUE(core->front().steps().empty());
}

TEST(ScopedDocTree, FileSeedMarksTheFileAndEveryPageFromIt) {
  Workspace w;
  // A file seed starts from the file itself instead of one entity, and the reasons say "Seed file"
  // where the entity tests say "Seed entity".
  const ScopedDocTree scoped = build_blast_radius_context(
      w.graph, w.dir.path(), graph::query::blast_radius_for_file(w.graph, "crates/app/tests/it.rs"),
      BlastRadiusMode::Conservative, {});
  // Slash, underscore-free names and dot alike: "crates/app/tests/it.rs" turns each "/" and the
  // "." into a dash.
  EXPECT_EQ(scoped.doc.doc_id, "blast-radius-context-crates-app-tests-it-rs");
  const IndexNode* file = find_titled(scoped.doc.structure, "crates/app/tests/it.rs");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->text.has_value() || file->nodes.size() == 2u);
  // The file page and both tests from that file are marked, three pages in all, which is the count
  // expected for "Seed" below.
  for (const char* title : {"crates/app/tests/it.rs", "app::tests::test_core", "app::tests::test_far"}) {
    const ReasonList* r = reasons_of(scoped, title);
    ASSERT_NE(r, nullptr) << title;
    EXPECT_EQ(r->front(), (DocTreeReason{"Seed", "Seed file", std::nullopt, std::nullopt, nullptr})) << title;
  }
  // Nothing depends on the tests, so nothing else is seeded or reached.
  EXPECT_EQ(scoped.sections, (std::vector<DocTreeManifestSection>{{"Seed", 3}}));
  // test_core depends on app::core, but the radius runs towards dependents, so what the tests use
  // is not pulled in.
  EXPECT_EQ(find_titled(scoped.doc.structure, "app::core"), nullptr);
}

TEST(ScopedDocTree, DocumentAndFeatureSeedsMatchTheirPages) {
  const struct {
    const char* name;
    std::string feature_file;
    std::string seed;
    // The list names pages that must be seeded and does not claim to be complete. A section seed
    // marks the file page and the sibling section too, since pages are matched by the source path
    // of the seeded entity.
    std::vector<std::string> seeded;  // titles whose first reason is the seed
  } cases[] = {
      {"design document", "", "doc::docs/design.md", {"docs/design.md", "Design", "Details"}},
      {"doc section", "", "doc-section::docs/design.md#b", {"docs/design.md", "Design", "Details"}},
      {"feature", "", "feature::app::core-thing", {"app::core-thing"}},
      {"feature with a file",
       "crates/app/tests/it.rs",
       "feature::app::core-thing",
       {"app::core-thing", "crates/app/tests/it.rs", "app::tests::test_core"}},
  };
  for (const auto& c : cases) {
    // The feature's file is fixed when the graph is built, so each row needs a workspace of its
    // own.
    Workspace w(c.feature_file);
    const ScopedDocTree scoped = w.entity_context(c.seed);
    for (const std::string& title : c.seeded) {
      const ReasonList* r = reasons_of(scoped, title);
      ASSERT_NE(r, nullptr) << c.name << ": " << title;
      // The seed reason has to stand first, ahead of the context reasons that paths to other
      // entities may add to the same page.
      EXPECT_EQ(reason_lines(*r).front(), "Seed: Seed entity") << c.name << ": " << title;
    }
  }
}

TEST(ScopedDocTree, NoImpactPathsGivesSeedOnly) {
  Workspace w;
  // far3 is the end of the call chain and no relation points at it, so the radius has no paths and
  // just the seed's page with its ancestors remains.
  const ScopedDocTree scoped = w.entity_context("app::far3");
  EXPECT_EQ(dump(scoped),
            "Code (no text)\n"
            "  crate::app (no text)\n"
            "    crates/app/src/lib.rs (no text)\n"
            "      app::far3\n"
            "          Seed: Seed entity\n");
  EXPECT_EQ(scoped.sections, (std::vector<DocTreeManifestSection>{{"Seed", 1}}));
  // far3 calls far2, which is not in the scoped document: the link loses its target.
  const IndexNode* far3 = find_titled(scoped.doc.structure, "app::far3");
  ASSERT_NE(far3, nullptr);
  // Guards against a loop that checks nothing: if the link to far2 were dropped altogether, the
  // expectation inside would not run and the test would still pass.
  bool saw_far2 = false;
  for (const DocTreeLink& l : far3->links) {
    if (l.target != "app::far2") continue;
    saw_far2 = true;
    // The link keeps the target's name, but its node id is cleared, because an id would lead to a
    // page this document does not have.
    EXPECT_EQ(l.target_node_id, std::nullopt);
  }
  EXPECT_TRUE(saw_far2);
}

TEST(ScopedDocTree, NothingMatchedStillSuggestsTheFixedQueries) {
  Workspace w;
  // A report with a source and no paths, built by hand. The source is unknown to the graph, so no
  // page is seeded and every root is pruned.
  graph::query::BlastRadiusReport report;
  report.source = "nothing::here";
  const ScopedDocTree scoped =
      build_blast_radius_context(w.graph, w.dir.path(), report, BlastRadiusMode::Conservative, {});
  EXPECT_TRUE(scoped.doc.structure.empty());
  EXPECT_TRUE(scoped.outline.empty());
  EXPECT_TRUE(scoped.top_pages.empty());
  EXPECT_TRUE(scoped.sections.empty());
  EXPECT_TRUE(scoped.reasons.empty());
  EXPECT_EQ(scoped.stats, DocTreeStats{});
  EXPECT_EQ(scoped.summary,
            "Scoped context for nothing::here with 0 affected entities, 0 affected tests, and 0 indexed pages carrying "
            "graph reasons.");
  // The three fixed phrases remain, along with the last segment of the source: "nothing::here"
  // gives "here". The result is sorted, which puts that term second.
  EXPECT_EQ(scoped.suggested_queries,
            (std::vector<std::string>{"affected tests", "here", "public surfaces", "relevant docs"}));
}

TEST(ScopedDocTree, IdsTheGraphLacksAddNothing) {
  Workspace w;
  // The radius of far2 holds far3 and test_far. far1 is not in it, since far2 depends on far1 and
  // not the other way round, so any reason found on far1 comes from the path added below.
  graph::query::BlastRadiusReport report = graph::query::blast_radius_for_entity(w.graph, "app::far2");
  // A path to an unknown entity, and one whose steps name unknown entities (taken from a graph of
  // their own).
  graph::EntityGraph other;
  add(other, entity("ghost::a", EntityKind::Function));
  add(other, entity("ghost::b", EntityKind::Function));
  relate(other, "ghost::a", "ghost::b", RelationKind::Calls);
  auto forest = std::make_shared<graph::query::ImpactForest>(other);
  // Adds one link for the first relation of the other graph, ghost::a to ghost::b, directly under
  // the root, so the trail has a single step.
  const uint32_t link = forest->add(0, graph::query::ImpactForest::kRoot);
  graph::query::ImpactPath unknown_end;
  unknown_end.entity_id = "ghost::end";
  unknown_end.entity_kind = EntityKind::Function;
  unknown_end.distance = 1;
  // The copy is renamed to far1, an entity the graph does have. That separates the two cases: the
  // first path has an unknown end, the second a known end with unknown steps.
  graph::query::ImpactPath unknown_steps = unknown_end;
  unknown_steps.entity_id = "app::far1";
  unknown_steps.trail = graph::query::ImpactTrail{forest, link};
  // Both go in front of the real paths, so the builder has to get past them and still handle the
  // rest.
  report.impact_paths.insert(report.impact_paths.begin(), {unknown_end, unknown_steps});

  const ScopedDocTree scoped =
      build_blast_radius_context(w.graph, w.dir.path(), report, BlastRadiusMode::Conservative, {});
  // No page exists for a ghost entity, so neither the unknown end nor the unknown steps may leave
  // a line on any node.
  for (const std::string& line : all_reason_lines(scoped)) EXPECT_EQ(line.find("ghost"), std::string::npos) << line;
  const ReasonList* far1 = reasons_of(scoped, "app::far1");
  ASSERT_NE(far1, nullptr);
  // The reason on far1 still carries the steps as given. Unknown step ends file no context
  // reasons, yet they are not removed from the trail.
  EXPECT_EQ(far1->front().steps().front().from, "ghost::a");
}

// ---- Pruning and title keys ----

TEST(ScopedPruning, TitlesMatchAKeyOrItsMembersOrItsChunks) {
  // A key matches when the title equals it or goes on with "::" or " lines ". "app::X2", one colon
  // and "lines" without its space all fail, so a key does not catch entities that merely share its
  // first letters. The last two rows apply the same rule to an empty key.
  const struct {
    std::string_view title, key;
    bool match;
  } cases[] = {
      {"app::X", "app::X", true},
      {"app::X::child", "app::X", true},
      {"app::X lines 1-40", "app::X", true},
      {"app::X2", "app::X", false},
      {"app::X:", "app::X", false},
      {"app::Xlines 1", "app::X", false},
      {"app::", "app::X", false},
      {"", "", true},
      {"::x", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(title_matches_key(c.title, c.key), c.match) << c.title << " / " << c.key;
}

IndexNode node(std::string title, std::vector<IndexNode> children = {}) {
  IndexNode n;
  n.title = std::move(title);
  // Reads n.title, since the parameter has been moved from by now. Each node gets a text of its
  // own, so a test can see whether pruning kept or dropped it.
  n.text = "text of " + n.title;
  n.nodes = std::move(children);
  return n;
}

TEST(ScopedPruning, AMatchKeepsItsSubtreeAndAncestorsStayAsContext) {
  ScopedReasonIndex index;
  index.add_by_entity("app::X", DocTreeReason{"Seed", "Seed entity", {}, {}, {}});
  // app::X2 shares letters with the key but is no match, and neither is its child. "deep" and
  // "other" match nothing themselves: one sits below a match, the other beside it.
  const IndexNode root = node(
      "Code", {node("app::X2", {node("app::X2::inner")}),
               node("file.rs", {node("app::X lines 1-40", {node("deep")}), node("other")}), node("app::X::child")});
  // The false says that no ancestor has matched. The root has no match of its own either, and
  // survives because nodes below it do.
  std::optional<IndexNode> kept = prune_scoped_node(root, index, false);
  ASSERT_TRUE(kept.has_value());
  // "deep" stays because a match keeps its whole subtree, while "other" goes although its parent
  // file is kept. Siblings of a match get no protection from it.
  EXPECT_EQ(outline(kept->nodes), "file.rs\n  app::X lines 1-40\n    deep\napp::X::child\n");
  EXPECT_FALSE(kept->text.has_value());
  EXPECT_FALSE(kept->nodes[0].text.has_value());
  EXPECT_EQ(kept->nodes[0].nodes[0].text, "text of app::X lines 1-40");
  EXPECT_EQ(kept->nodes[0].nodes[0].nodes[0].text, "text of deep");

  // An empty result means that the node and everything below it are dropped.
  EXPECT_FALSE(prune_scoped_node(node("app::X2"), index, false).has_value());
  // With true the node counts as lying inside a matched subtree, so it is returned whole, with
  // texts, although no key matches.
  EXPECT_EQ(prune_scoped_node(node("anything", {node("a")}), index, true), node("anything", {node("a")}));
}

TEST(ScopedPruning, GraphIdsFeatureIdsAndPathsMatch) {
  ScopedReasonIndex index;
  const DocTreeReason r{"Seed", "Seed file", {}, {}, {}};
  index.add_by_entity("app::f", r);
  // Feature keys are stored without the "feature::" prefix. Metadata must hold the full graph id
  // to match, while a title matches in the short form, as the rows below show.
  index.add_by_feature("ns::feat", r);
  index.add_by_path("src/lib.rs", r);
  // The title "untitled" matches no key, so a node that is kept owes it to the one metadata entry.
  auto with_meta = [](std::string key, std::string value) {
    IndexNode n = node("untitled");
    n.metadata[std::move(key)] = std::move(value);
    return n;
  };
  IndexNode by_path = node("untitled");
  by_path.source_path = "src/lib.rs";
  IndexNode empty_entity_id = with_meta("entity_id", "");
  empty_entity_id.metadata["feature_id"] = "feature::ns::feat";
  const struct {
    const char* name;
    IndexNode n;
    bool kept;
  } cases[] = {
      {"entity id", with_meta("entity_id", "app::f"), true},
      {"feature graph id", with_meta("feature_id", "feature::ns::feat"), true},
      {"feature id without the prefix", with_meta("feature_id", "ns::feat"), false},
      {"an empty entity id falls through to the feature id", empty_entity_id, true},
      {"section id", with_meta("doc_section_id", "app::f"), true},
      {"feature title", node("ns::feat"), true},
      {"source path", by_path, true},
      {"nothing", node("untitled"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(prune_scoped_node(c.n, index, false).has_value(), c.kept) << c.name;
}

TEST(ScopedPruning, ManyKeysAndLongTitlesStayLinear) {
  // 10^4 keys and a title of 10^5 separators: each candidate prefix is one table lookup.
  ScopedReasonIndex index;
  // No key but "k42" ends where a separator starts in the title. "k4" is a key and a prefix too,
  // but the character after it is "2", so it must not be reported.
  for (int i = 0; i < 10'000; ++i) index.add_by_entity("k" + std::to_string(i), DocTreeReason{"Seed", "d", {}, {}, {}});
  std::string title = "k42";
  for (int i = 0; i < 100'000; ++i) title += "::x";
  // The comparison is of pointers: the result has to refer to the key stored in the index and not
  // to a copy of it.
  EXPECT_EQ(index.title_keys(title), (std::vector<const std::string*>{&index.by_entity().find("k42")->first}));
  // In a run of colons a separator starts at nearly every position, so there are many candidate
  // prefixes and none is a key.
  EXPECT_TRUE(index.title_keys(std::string(200'000, ':')).empty());
}

// ---- Text helpers ----

TEST(ScopedText, SlugsAndQueryTerms) {
  // The slug joins runs of lower-cased ASCII letters and digits with single dashes, so "Ünïcode"
  // gives "n-code", and a source without such characters leaves the bare prefix. The term is the
  // last non-empty segment, with ".rs" endings removed before ".md": "notes.md.rs" shrinks to
  // "notes", but "notes.rs.md" stops at "notes.rs". With no segment at all the source is returned
  // as it is.
  const struct {
    std::string_view source, doc_id, term;
  } cases[] = {
      {"app::graph::Query", "blast-radius-context-app-graph-query", "Query"},
      {"src/lib.rs", "blast-radius-context-src-lib-rs", "lib"},
      {"notes.md.rs", "blast-radius-context-notes-md-rs", "notes"},
      {"notes.rs.md", "blast-radius-context-notes-rs-md", "notes.rs"},
      {"", "blast-radius-context", ""},
      {"::/\\", "blast-radius-context", "::/\\"},
      {"Ünïcode::ß", "blast-radius-context-n-code", "ß"},
      {"a\\b.rs.rs", "blast-radius-context-a-b-rs-rs", "b"},
      {"dir/", "blast-radius-context-dir", "dir"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scoped_doc_id(c.source), c.doc_id) << c.source;
    EXPECT_EQ(query_term_for_id(c.source), c.term) << c.source;
  }
}

}  // namespace scoped_test
}  // namespace vellix::doc_tree
