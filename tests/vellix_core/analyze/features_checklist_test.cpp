// Checklist markers, heading classes, feature ids, crate links, the tag typo lookup and the
// checklist parser of analyze::features.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellix_core/analyze/features.hpp"

namespace {

namespace f = vellix::analyze::features;
namespace gm = vellix::graph::model;
using C = f::ChecklistHeadingClass;
using M = f::ChecklistMarker;
using D = f::ChecklistDerivation;

// ---- Markers ------------------------------------------------------------------------------------

TEST(ChecklistMarkers, MarkerLines) {
  // None means that the line says nothing, so a search goes on to the next one; NotFeatureList is
  // a decision. Values ignore case but keys do not: "Features" is accepted, "Vellix_checklist" is
  // not. Nested quotes come off, so "'task'" inside double quotes still reads as task. A bare key
  // or the unknown value "list" gives None.
  const std::pair<const char*, M> cases[] = {
      {"<!-- vellix_checklist: Features -->", M::FeatureList},
      {"<!-- checklist-derivation = \"off\" -->", M::NotFeatureList},
      {"checklist_derivation: 'tasks'", M::NotFeatureList},
      {"<!-- vellix_checklist -->", M::None},
      {"<!-- vellix_checklist: list -->", M::None},
      {"<!--<!-- vellix_checklist: product -->", M::FeatureList},
      {"<!-- vellix-checklist=PRODUCTS-->", M::FeatureList},
      {"vellix_checklist  :  ignored", M::NotFeatureList},
      {"checklist-derivation = process", M::NotFeatureList},
      {"<!-- checklist_derivation: \"'task'\" -->", M::NotFeatureList},
      {"<!-- checklist_derivation: off --> -->", M::NotFeatureList},
      {"Vellix_checklist: features", M::None},
      {"vellix_checklists: features", M::None},
      {"<!-- <!-- vellix_checklist: features -->", M::None},
      {"", M::None},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(f::parse_checklist_marker_line(line), want) << line;

  // The prefix keeps its case and inner spaces, as in "Query" and "a b", because it goes on to
  // become part of an id. An empty value counts as no prefix even when it is quoted, and the key
  // needs a ":" or "=" after it.
  const std::pair<const char*, std::optional<std::string>> prefixes[] = {
      {"<!-- feature_prefix: storage -->", "storage"},
      {"<!-- feature_prefix: \"storage\" -->", "storage"},
      {"tag_prefix = 'search'", "search"},
      {"<!-- feature_prefix: -->", std::nullopt},
      {"vellix_feature_prefix = Query", "Query"},
      {"vellix-feature-prefix: a b", "a b"},
      {"feature_prefix = \"\"", std::nullopt},
      {"feature_prefix storage", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, want] : prefixes) EXPECT_EQ(f::parse_feature_prefix_line(line), want) << line;
}

TEST(ChecklistMarkers, DocumentWindow) {
  // Puts n filler lines in front of a marker, so without front matter the marker lands on line n +
  // 1.
  auto lines = [](int n, const std::string& fill) {
    std::string s;
    for (int i = 0; i < n; ++i) s += fill + "\n";
    return s;
  };
  // Line 21 without front matter is outside the window; line 30 of a front matter is inside.
  EXPECT_EQ(f::find_feature_prefix_marker(lines(20, "text") + "<!-- feature_prefix: storage -->\n"), std::nullopt);
  EXPECT_EQ(f::find_feature_prefix_marker(lines(19, "text") + "<!-- feature_prefix: storage -->\n"), "storage");
  EXPECT_EQ(f::find_feature_prefix_marker("---\n" + lines(28, "title: x") + "feature_prefix: deep\n---\n"), "deep");
  // Up to 32 front-matter lines; the closing line stops the front matter, not the head window.
  EXPECT_EQ(f::find_feature_prefix_marker("---\n" + lines(32, "k: v") + "feature_prefix: late\n"), std::nullopt);
  EXPECT_EQ(f::find_feature_prefix_marker("---\na: b\n---\nfeature_prefix: after\n"), "after");
  // The first hit decides: front matter before the head.
  EXPECT_EQ(f::find_feature_prefix_marker("  ---  \r\nfeature_prefix: fm\r\n---\n"), "fm");
  EXPECT_EQ(f::find_checklist_marker("# T\n<!-- vellix_checklist -->\n<!-- vellix_checklist: tasks -->\n"),
            M::NotFeatureList);
  EXPECT_EQ(f::find_checklist_marker("---\nchecklist_derivation: features\n---\nvellix_checklist: off\n"),
            M::FeatureList);
  // A document without a marker is Unmarked, which leaves the choice to the mode. None is the
  // answer for a single line only.
  EXPECT_EQ(f::find_checklist_marker("# T\n- [x] a\n"), M::Unmarked);
  EXPECT_EQ(f::find_checklist_marker(""), M::Unmarked);
  // A lone CR is no line break.
  EXPECT_EQ(f::find_feature_prefix_marker("x\rfeature_prefix: hidden\n"), std::nullopt);
}

TEST(ChecklistMarkers, HeadingMarkersAndClasses) {
  // Case is ignored in these markers. When one heading carries both kinds, the negative one wins:
  // "vellix: feature, section: process-step" is not a feature.
  EXPECT_EQ(f::heading_feature_marker("Ingest <!-- VELLIX: Feature -->"), f::HeadingMarker::Feature);
  EXPECT_EQ(f::heading_feature_marker("X vellix_feature: true"), f::HeadingMarker::Feature);
  EXPECT_EQ(f::heading_feature_marker("Release (Not_A_Feature)"), f::HeadingMarker::NotAFeature);
  EXPECT_EQ(f::heading_feature_marker("vellix: feature, section: process-step"), f::HeadingMarker::NotAFeature);
  EXPECT_EQ(f::heading_feature_marker("vellix: tasks"), f::HeadingMarker::NotAFeature);
  EXPECT_EQ(f::heading_feature_marker("plain"), f::HeadingMarker::None);

  const auto& numbered = f::numbered_heading_pattern();
  // The blanks and the capital are deliberate input: the step must still match "  setup  ", so
  // both sides are trimmed and compared without case.
  const std::vector<std::string> setup = {" Setup "};
  // The steps are held by pointer so that rows can share the two lists; both lists must outlive
  // the table.
  struct Case {
    const char* heading;
    M marker;
    D mode;
    const std::vector<std::string>* steps;
    C want;
  };
  const std::vector<std::string> none;
  // The rows show the order of the rules. A flag in the heading beats the mode and the document
  // marker, and process steps and numbered headings beat a FeatureList marker. HTML comments are
  // removed before those two checks. A number counts only with a dot and a space after it, so "1)
  // Install" and "1.Install" are ordinary headings.
  const Case cases[] = {
      {"Ingest pipeline <!-- vellix: feature -->", M::Unmarked, D::Off, &none, C::Feature},
      {"Release (not-a-feature)", M::FeatureList, D::Legacy, &none, C::NotAFeature},
      {"  setup  ", M::FeatureList, D::Legacy, &setup, C::NotAFeature},
      {"  setup  ", M::Unmarked, D::Suggest, &none, C::Suggested},
      {"Setup <!-- x -->", M::FeatureList, D::Legacy, &setup, C::NotAFeature},
      {"1. Install", M::FeatureList, D::Legacy, &none, C::NotAFeature},
      {"12a. Build", M::FeatureList, D::Legacy, &none, C::NotAFeature},
      {"1) Install", M::FeatureList, D::Legacy, &none, C::Feature},
      {"1.Install", M::Unmarked, D::Legacy, &none, C::Feature},
      {"<!-- n -->1. Install", M::FeatureList, D::Legacy, &none, C::NotAFeature},
  };
  for (const Case& c : cases)
    EXPECT_EQ(f::classify_checklist_heading(c.heading, c.marker, c.mode, numbered, *c.steps), c.want) << c.heading;

  // The table: document marker × mode.
  const M markers[] = {M::Unmarked, M::FeatureList, M::NotFeatureList};
  const D modes[] = {D::Off, D::Suggest, D::Marked, D::Legacy};
  // Rows follow markers and columns follow modes, so a change to either array must be made here
  // too. Only the first row varies: a document marker overrides the mode, even Off. "Write path"
  // has no flag, number or step name that could decide earlier.
  const C table[3][4] = {
      {C::NotAFeature, C::Suggested, C::NotAFeature, C::Feature},
      {C::Feature, C::Feature, C::Feature, C::Feature},
      {C::NotAFeature, C::NotAFeature, C::NotAFeature, C::NotAFeature},
  };
  for (size_t m = 0; m < 3; ++m)
    for (size_t d = 0; d < 4; ++d)
      EXPECT_EQ(f::classify_checklist_heading("Write path", markers[m], modes[d], numbered, none), table[m][d])
          << m << "/" << d;
}

// ---- Ids and crate links ------------------------------------------------------------------------

TEST(FeatureIds, EntityIdsAndTags) {
  // "phase-" is put before a phase that starts with a digit, is all capitals or starts with
  // "track-". A phase that already has it is not given a second one, and other words stay as they
  // are: "Ab" is mixed case and "trackless" lacks the hyphen. An empty phase leaves out the
  // namespace with its "::".
  const std::pair<const char*, const char*> cases[] = {
      {"3", "feature::phase-3::wal-writer"},
      {"B", "feature::phase-B::wal-writer"},
      {"phase-2", "feature::phase-2::wal-writer"},
      {"storage", "feature::storage::wal-writer"},
      {"", "feature::wal-writer"},
      {"Ab", "feature::Ab::wal-writer"},
      {"7-beta", "feature::phase-7-beta::wal-writer"},
      {"track-b", "feature::phase-track-b::wal-writer"},
      {"track-", "feature::phase-track-::wal-writer"},
      {"trackless", "feature::trackless::wal-writer"},
      {"track", "feature::track::wal-writer"},
      {"ABC", "feature::phase-ABC::wal-writer"},
  };
  for (const auto& [phase, want] : cases) {
    f::ChecklistFeature r;
    r.slug = "wal-writer";
    r.phase = phase;
    EXPECT_EQ(f::feature_entity_id(r), want) << phase;
    // Nine is the length of "feature::"; the tag is the entity id without that prefix.
    EXPECT_EQ(f::feature_record_tag(r), std::string(want).substr(9)) << phase;
  }
}

TEST(FeatureIds, CrateRelationsAndSlugIndex) {
  std::vector<gm::Relation> out;
  // The set remembers pairs of feature and crate across calls. The repeated pair is dropped, while
  // feature::b may still link to the same crate, which makes two relations out of three calls.
  f::FeatureCrateSet linked;
  f::add_feature_crate_relation(out, linked, "feature::a", "store");
  f::add_feature_crate_relation(out, linked, "feature::a", "store");
  f::add_feature_crate_relation(out, linked, "feature::b", "store");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (gm::Relation{"feature::a", "crate::store", gm::RelationKind::FeatureImplementedBy}));
  EXPECT_EQ(out[1].from, "feature::b");

  // The keys come from the display name, not from the slug field: b is found under "flush"
  // although its id ends in "x". The names of a and c both reduce to "wal-writer", where the later
  // record replaces the earlier, so phase B wins over phase 2.
  f::ChecklistFeature a, b, c;
  a.slug = "wal-writer", a.display_name = "WAL  writer", a.phase = "2";
  b.slug = "x", b.display_name = "Flush", b.phase = "storage";
  c.slug = "wal-writer", c.display_name = "wal writer", c.phase = "B";
  const f::NameMap index = f::explicit_feature_slug_index({a, b, c});
  EXPECT_EQ(index, (f::NameMap{{"wal-writer", "feature::phase-B::wal-writer"}, {"flush", "feature::storage::x"}}));
}

// ---- Typo lookup and fences ---------------------------------------------------------------------

TEST(TagTypos, ClosestKnownTag) {
  // The entry "wal" has no "::" and so can never be an answer; it is there to catch a lookup that
  // offers it.
  const std::set<std::string> known = {"storage::wal", "query::ranking", "wal", "storage::walk", "zz::wa"};
  struct Case {
    const char* tag;
    uint64_t max;
    std::optional<std::string> want;
  };
  // Only the part after "::" is measured, and the maximum is inclusive. "wxl" is one edit from
  // "wal" and two from "walk", so a maximum of 1 finds storage::wal and 0 finds nothing. For "a::"
  // the nearest name is "wa" at distance 2, just over its maximum of 1.
  const Case cases[] = {
      {"storage::wall", 2, "storage::wal"},  // wal and walk both at 1: the smaller tag
      {"wal", 2, std::nullopt},
      {"search::ranking", 0, "query::ranking"},
      {"storage::wal", 0, "storage::wal"},
      {"storage::wxl", 0, std::nullopt},
      {"storage::wxl", 1, "storage::wal"},
      {"x::wal", 5, "storage::wal"},  // names equal: distance 0
      {"a::", 1, std::nullopt},
      {"x::wa", 0, "zz::wa"},
      {"::", 1, std::nullopt},
      {"::", 2, "zz::wa"},  // the empty name is two edits from "wa"
  };
  for (const Case& c : cases) EXPECT_EQ(f::closest_known_tag(c.tag, known, c.max), c.want) << c.tag;
  EXPECT_EQ(f::closest_known_tag("wal::x", {"wal"}, 100), std::nullopt);  // never a tag without "::"
  // Sharing the namespace gives no advantage: a::cafe has the equal name at distance 0, while
  // b::café is one edit away.
  EXPECT_EQ(f::closest_known_tag("b::cafe", {"b::café", "a::cafe"}, 1), "a::cafe");
  // As a scalar, é is one replacement for x. In UTF-8 it takes two bytes, so a byte-wise distance
  // would be 2 and miss the maximum of 1.
  EXPECT_EQ(f::closest_known_tag("b::cafx", {"b::café"}, 1), "b::café");  // scalars, not bytes
  // A huge maximum is capped and still finds the true nearest.
  EXPECT_EQ(f::closest_known_tag("ns::abc", {"ns::abcdefgh", "ns::xyz"}, UINT64_MAX), "ns::xyz");
}

TEST(TagTypos, LongTagsOnlyMatchWhenEqual) {
  // Without the length rule each of these would be a 2 MB × 4 KB distance matrix.
  const std::string long_name(2 << 20, 'n');
  std::set<std::string> known;
  // The number at the end keeps the names distinct when the letter repeats after 26 entries.
  auto name = [](int i) { return std::string(4096, static_cast<char>('a' + i % 26)) + std::to_string(i); };
  for (int i = 0; i < 1000; ++i) known.insert("k" + std::to_string(i) + "::" + name(i));
  known.insert("zz::" + long_name);
  EXPECT_EQ(f::closest_known_tag("ns::" + long_name, known, 1000000000), "zz::" + long_name);
  // One extra letter would be a distance of 1, far below the maximum, yet long names match only
  // when equal. The lookup must not measure the distance here at all.
  EXPECT_EQ(f::closest_known_tag("ns::" + long_name + "x", known, 1000000000), std::nullopt);
  EXPECT_EQ(f::closest_known_tag("other::" + name(3), known, 1000000000), "k3::" + name(3));
  // A long known tag one edit away is no candidate; short tags are compared as usual.
  EXPECT_EQ(f::closest_known_tag("a::" + std::string(300, 'x'), {"a::" + std::string(299, 'x')}, 5), std::nullopt);
  // Same one-letter gap as above, with 200 and 199 characters. The limit lies somewhere between
  // this pair and the 300-character one; the test does not pin the exact value.
  EXPECT_EQ(f::closest_known_tag("a::" + std::string(200, 'x'), {"a::" + std::string(199, 'x')}, 5),
            "a::" + std::string(199, 'x'));
}

TEST(TagTypos, CodeFences) {
  // Three backticks or tildes must come first on the line, after optional white space, which may
  // be a tab or a multi-byte Unicode space. Text behind the fence is allowed, text before it is
  // not.
  const std::pair<const char*, bool> cases[] = {
      {"```", true}, {"```rust", true}, {"   ~~~text", true}, {"\t```", true},           {"``text", false},
      {"~~", false}, {"", false},       {"a ```", false},     {"\xe2\x80\x83```", true},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(f::code_fence_marker(line), want) << line;
}

// ---- Checklist documents ------------------------------------------------------------------------

f::ChecklistFeature record(std::string slug, std::string name, std::string phase, std::vector<std::string> fr,
                           std::vector<std::string> crates, uint64_t line, uint64_t done, uint64_t total,
                           C c = C::Feature, std::string path = "design/checklist/doc.md") {
  // The values are matched to the fields by position. The three numbers share a type, so swapping
  // line, done and total would still compile and compare the wrong fields.
  return {std::move(slug),
          std::move(name),
          std::move(phase),
          std::move(fr),
          std::move(crates),
          std::move(path),
          line,
          done,
          total,
          c};
}

// The default mode is Legacy, in which unmarked headings count as features, so most texts here
// need no marker. The name is what phases and rules are read from; the path stays
// "design/checklist/doc.md" even when a test passes another name.
std::vector<f::ChecklistFeature> derive(const std::string& text, const std::string& name = "doc", D mode = D::Legacy,
                                        const std::vector<std::string>& crates = {},
                                        const std::vector<f::FeatureNamespaceRule>& rules = {},
                                        const std::vector<std::string>& steps = {}) {
  return f::derive_checklist_features(text, name, "design/checklist/doc.md", crates, rules, mode, steps);
}

TEST(ChecklistDocuments, WorkedExample) {
  const std::string text =
      "# Storage plan\n\n## Write path (FR7, FR9)\n- [x] buffer pool in store\n- [ ] flush\n\n### Compaction\n"
      "- [ ] merge runs\n";
  const auto out = derive(text, "phase-2-storage", D::Legacy, {"query", "store"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], record("write-path", "Write path (FR7, FR9)", "2", {"FR7", "FR9"}, {"store"}, 3, 1, 2));
  // The "###" section takes over the FR numbers of the "##" above it, but not the crate, since
  // "store" was mentioned in an item of the other section.
  EXPECT_EQ(out[1], record("compaction", "Compaction", "2", {"FR7", "FR9"}, {}, 7, 0, 1));
  EXPECT_TRUE(derive(text, "phase-2-storage", D::Off, {"store"}).empty());
}

TEST(ChecklistDocuments, SectionsAndItems) {
  // "##" right before "###": only the "###" section has items.
  auto out = derive("## A\n### B\n- [x] one\n");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].slug, "b");
  EXPECT_EQ(out[0].line, 2u);

  // Items after a skipped "###" (process flag) count nowhere.
  out = derive(
      "## Steps <!-- vellix: process -->\n- [x] a\n### Sub\n- [x] b\n- [x] c\n### Real <!-- vellix: feature -->\n"
      "- [ ] d\n");
  // "### Sub" has no flag of its own and falls under the process flag of its "##" parent. "###
  // Real" gets out of it with its own feature flag, and its count of 0/1 shows that a, b and c did
  // not leak into it.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], record("real", "Real", "", {}, {}, 6, 0, 1));

  // Level-1 and level-4 headings do not end a section; an indented "## " is a heading.
  out = derive("  ## Outer\n- [x] a\n# Title\n#### Detail\n- [ ] b\n");
  ASSERT_EQ(out.size(), 1u);
  // The open item b stands below "#### Detail" and still counts for Outer, which gives 1 of 2.
  EXPECT_EQ(out[0], record("outer", "Outer", "", {}, {}, 1, 1, 2));

  // Task line shapes.
  out = derive("## A\n- [x]\n- [x\n* [x] star\n-  [x] wide\n- [X] cap\n- [ ]open\n  - [ ] indented\n");
  ASSERT_EQ(out.size(), 1u);
  // Three of the five lines with an x are no tasks. The two open ones show that no space is needed
  // after the bracket, as in "- [ ]open", and that a task may be indented.
  EXPECT_EQ(out[0].done, 2u);
  EXPECT_EQ(out[0].total, 4u);

  // Items before any heading are dropped; a feature heading without items yields nothing.
  EXPECT_TRUE(derive("- [x] loose\n## Empty\n\n## Also empty\ntext\n").empty());

  // A heading inside a fence is a heading; CR-LF endings; line numbers count front matter.
  out = derive("---\ntitle: x\n---\n\n\n\n\n\n\n## Tenth\r\n```\n## Fenced\n- [x] y\n```\n");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].slug, "fenced");
  EXPECT_EQ(out[0].line, 12u);
  out = derive("---\ntitle: x\n---\n\n\n\n\n\n\n## Tenth\r\n- [x] y\r\n");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].line, 10u);
}

TEST(ChecklistDocuments, Phases) {
  // A number may follow "phase-" inside a longer word, as in subphase-3. A capital letter has to
  // stand alone: x_phase-C gives C, but subphase-B and phase-Bx give no phase.
  const std::pair<const char*, const char*> names[] = {
      {"phase-4-storage", "4"},
      {"extended-phase-4", "4"},
      {"subphase-3", "3"},
      {"phase-B-rollout", "B"},
      {"x_phase-C", "C"},
      {"subphase-B", ""},
      {"phase-Bx", ""},
      {"security-review", "security"},
      {"phase-beta-2", "phase-beta"},
      {"roadmap", ""},
  };
  for (const auto& [name, want] : names) {
    auto out = derive("## Work\n- [x] a\n", name);
    ASSERT_EQ(out.size(), 1u) << name;
    EXPECT_EQ(out[0].phase, want) << name;
  }
  // The heading's own phase; carried over only without a document default.
  auto out = derive("## Phase 2 (Phase 3)\n- [x] a\n## Next\n- [x] b\n## phase 5\n- [x] c\n");
  ASSERT_EQ(out.size(), 3u);
  // The last phase named in the heading wins, so 3 and not 2. "Next" names none and carries the 3
  // on, and so does "phase 5", since the lower-case word is not recognised.
  EXPECT_EQ(out[0].phase, "3");
  EXPECT_EQ(out[1].phase, "3");
  EXPECT_EQ(out[2].phase, "3");
  out = derive("## Phase 2\n- [x] a\n## Next\n- [x] b\n### Phase B\n- [x] c\n", "phase-9");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].phase, "2");
  // With a document default of 9, "Next" goes back to it instead of keeping the 2 of the heading
  // before.
  EXPECT_EQ(out[1].phase, "9");
  EXPECT_EQ(out[2].phase, "track-b");  // the "###" heading names its own

  // A prefix marker beats every rule; a blank rule prefix never applies; conditions are byte-wise.
  const std::vector<f::FeatureNamespaceRule> rules = {
      {"  ", std::nullopt, std::nullopt, std::nullopt},
      {"Store", std::string("design/"), std::string("do"), std::nullopt},
      {"other", std::nullopt, std::nullopt, std::string("doc")},
  };
  out = derive("## W\n- [x] a\n", "doc", D::Legacy, {}, rules);
  // The first rule has no conditions and would fit any document, but its prefix is blank and it is
  // passed over. The second rule applies, and its prefix keeps its capital.
  EXPECT_EQ(out.at(0).phase, "Store");
  out = derive("<!-- feature_prefix: storage -->\n## W\n- [x] a\n", "doc", D::Legacy, {}, rules);
  EXPECT_EQ(out.at(0).phase, "storage");
  out = derive("## W\n- [x] a\n", "Doc", D::Legacy, {}, rules);
  // "Doc" does not start with "do" byte for byte, so the rule that applied above fails, and the
  // name itself gives no phase.
  EXPECT_EQ(out.at(0).phase, "");
}

TEST(ChecklistDocuments, ClassesAndCrates) {
  // suggest mode without markers gives suggestions; a document marker overrides the mode.
  auto out = derive("## A\n- [x] a\n", "doc", D::Suggest);
  ASSERT_EQ(out.size(), 1u);
  // Suggestions are returned in the same list as features, so a caller has to look at the
  // classification to tell them apart.
  EXPECT_EQ(out[0].classification, C::Suggested);
  EXPECT_TRUE(derive("## A\n- [x] a\n", "doc", D::Marked).empty());
  EXPECT_EQ(derive("<!-- vellix_checklist: features -->\n## A\n- [x] a\n", "doc", D::Marked).size(), 1u);
  // The document marker drops section A, and the flag in heading B overrides that marker, so just
  // one record is left.
  EXPECT_TRUE(derive("<!-- vellix_checklist: tasks -->\n## A\n- [x] a\n### B <!-- vellix: feature -->\n- [x] b\n",
                     "doc", D::Legacy)
                  .size() == 1);
  // Process steps and numbered headings.
  EXPECT_TRUE(derive("## Setup\n- [x] a\n## 1. Install\n- [x] b\n", "doc", D::Legacy, {}, {}, {"setup"}).empty());

  // Crate mentions: substrings of task lines, heading crates, sorted without repeats.
  out = derive("## store: Flush\n- [x] query and query-engine and core\n- [ ] store\n", "doc", D::Legacy,
               {"core", "query", "query-engine", "store"});
  ASSERT_EQ(out.size(), 1u);
  // The crate before the colon is taken out of the display name and added to the crate list.
  // "store" is also named in an item, yet it appears only once below.
  EXPECT_EQ(out[0].display_name, "Flush");
  EXPECT_EQ(out[0].crates, (std::vector<std::string>{"core", "query", "query-engine", "store"}));
  // Mentions belong to their section only.
  out = derive("## A\n- [x] store\n## B\n- [x] none\n", "doc", D::Legacy, {"store"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].crates, (std::vector<std::string>{"store"}));
  EXPECT_TRUE(out[1].crates.empty());
  // Overlapping crate names are all found.
  out = derive("## A\n- [x] abcd\n", "doc", D::Legacy, {"abc", "b", "bcd", "cd", "z"});
  // The matches in "abcd" share letters: "b" lies inside "abc", and "bcd" begins before "abc"
  // ends. A search that resumes after each match would miss some of them.
  EXPECT_EQ(out.at(0).crates, (std::vector<std::string>{"abc", "b", "bcd", "cd"}));
}

// Odd or huge input must give an empty list or a normal record, without a crash. One megabyte of
// "#" is no heading at any level used here.
TEST(ChecklistDocuments, AnyTextIsFine) {
  EXPECT_TRUE(derive("").empty());
  EXPECT_TRUE(derive("## ").empty());
  EXPECT_TRUE(derive("###").empty());
  EXPECT_TRUE(derive(std::string(1 << 20, '#')).empty());
  EXPECT_TRUE(derive("## \xff\xfe\n- [x] \xff\n").empty());  // the name's slug is empty
  std::string long_line = "## " + std::string(1 << 20, 'a') + "\n- [x] t\n";
  auto out = derive(long_line);
  ASSERT_EQ(out.size(), 1u);
  // The slug is as long as the heading text, 1048576 letters, so names are not cut at any length
  // limit up to that size.
  EXPECT_EQ(out[0].slug.size(), size_t{1} << 20);
}

}  // namespace
