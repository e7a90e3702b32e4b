// Spec-ID coverage: the anchor grammar, the document walk, the references, the comparison and the
// report with its JSON form.
#include "vellix_core/checks/coverage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/os/path.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph_fixture.hpp"

namespace vellix::coverage {
namespace {

using graph::model::Entity;
using graph::model::EntityKind;
using Strings = std::vector<std::string>;

// Each case feeds a single line to collect_text_anchors, so the ids must come back in reading
// order and each reported line must be 1.
TEST(SpecAnchors, Grammar) {
  struct Case {
    std::string line;
    Strings ids;
  };
  // The accepted rows show where blanks may stand: after the tag name, around the equals sign and
  // before the end, with a tab or a no-break space also accepted. The end may be `/>` or a bare
  // `>`. A prefix of six characters mixing letters and digits passes, while one of seven letters
  // or of a single letter fails.
  const std::vector<Case> cases = {
      {R"(<a id="REQ-001"/>)", {"REQ-001"}},
      {R"(<a   id = "REQ-002"  />)", {"REQ-002"}},
      {"<a\tid=\"REQ-003\"\u00a0>", {"REQ-003"}},
      {R"(<a id="REQ-004"></a> text)", {"REQ-004"}},
      {R"(<a id="R2D2X9-1234"/>)", {"R2D2X9-1234"}},
      {R"(<a id="AB-12"/>)", {}},             // two digits
      {R"(<a id="req-001"/>)", {}},           // lower case
      {R"(<a id='REQ-001'/>)", {}},           // single quotes
      {R"(<a id=REQ-001/>)", {}},             // no quotes
      {R"(<a name="x" id="REQ-001"/>)", {}},  // another first attribute
      {R"(<a id="ABCDEFG-001"/>)", {}},       // prefix too long
      {R"(<a id="A-001"/>)", {}},             // prefix too short
      {R"(<aid="REQ-001"/>)", {}},
      {R"(x <a id="REQ-010"/> and <a id="REQ-011"/> y)", {"REQ-010", "REQ-011"}},
  };
  for (const Case& c : cases) {
    std::vector<SpecAnchor> out;
    collect_text_anchors("spec.md", c.line, out);
    Strings ids;
    for (const SpecAnchor& a : out) {
      ids.push_back(a.id);
      EXPECT_EQ(a.line, 1u);
    }
    EXPECT_EQ(ids, c.ids) << c.line;
  }
  // The tag does not span lines; numbering counts every line, CRLF included.
  std::vector<SpecAnchor> out;
  collect_text_anchors("d.md", "<a\nid=\"REQ-001\"/>\r\n\r\n<a id=\"REQ-002\" />\r\n", out);
  EXPECT_EQ(out, (std::vector<SpecAnchor>{{"REQ-002", "d.md", 4}}));
}

TEST(SpecAnchors, DocumentWalk) {
  // This directory lies outside the workspace and holds a well-formed anchor, so OUT-001 in a
  // result would mean that a link had been followed.
  vellix::testing::TempDir outside;
  outside.write("x.md", "<a id=\"OUT-001\"/>\n");
  vellix::testing::TempDir ws;
  EXPECT_TRUE(collect_spec_anchors(ws.path()).empty());

  const std::string dir = std::string(kSpecDir) + "/";
  // The same id twice in one document must give two anchors, since the walk does not merge
  // duplicates.
  ws.write(dir + "b.md", "<a id=\"BB-001\"/>\n<a id=\"BB-001\"/>\n");
  ws.write(dir + "a/z.md", "<a id=\"AZ-001\"/>\n");
  ws.write(dir + "c.markdown", "<a id=\"CC-001\"/>\n");
  ws.write(dir + "d.MD", "<a id=\"DD-001\"/>\n");
  // The anchor after the stray byte is well formed, yet the whole document is skipped, because
  // 0xff cannot occur in UTF-8.
  ws.write(dir + "e.md", "\xff<a id=\"EE-001\"/>\n");  // not text
  // Nothing opens this pipe for writing, so a plain blocking open for reading would hang the walk;
  // its `.md` name makes it a candidate.
  ASSERT_EQ(::mkfifo((ws / (dir + "f.md")).c_str(), 0600), 0);
  ASSERT_EQ(::symlink((outside / "x.md").c_str(), (ws / (dir + "g.md")).c_str()), 0);
  // The expected order is by path, so `a/z.md` comes before `b.md` though it was written later.
  // `c.markdown` and `d.MD` are absent because their endings are not exactly `.md`.
  EXPECT_EQ(collect_spec_anchors(ws.path()),
            (std::vector<SpecAnchor>{
                {"AZ-001", dir + "a/z.md", 1}, {"BB-001", dir + "b.md", 1}, {"BB-001", dir + "b.md", 2}}));

  // A specification directory that leads out of the workspace counts as missing.
  vellix::testing::TempDir linked;
  // The placeholder file makes the parent directories exist, without which the symlink below would
  // fail.
  linked.write("design/feature-registry/keep.txt", "");
  ASSERT_EQ(::symlink(outside.path().c_str(), (linked / kSpecDir).c_str()), 0);
  EXPECT_TRUE(collect_spec_anchors(linked.path()).empty());
}

// File and line are fixed, so that a reference taken from such an entity can be compared whole,
// the 9 included.
Entity tagged(std::string id, EntityKind kind, Strings spec_ids) {
  Entity e = vellix::testing::graph_entity(std::move(id), kind, "", "crates/a/src/lib.rs");
  e.line = 9;
  e.spec_ids = std::move(spec_ids);
  return e;
}

TEST(SpecCoverage, ReferencesAndComparison) {
  const graph::EntityGraph g = vellix::testing::make_graph({
      tagged("a::t1", EntityKind::TestFunction, {"REQ-001", "REQ-999"}),
      tagged("a::S", EntityKind::Struct, {"REQ-002"}),  // a struct's ids count for nothing
      tagged("a::f", EntityKind::Function, {"REQ-001"}),
      tagged("a::g", EntityKind::Function, {"REQ-999"}),
  });
  // Two ids on the test function and one on each plain function make four references, in the order
  // of the entities and of the ids on them.
  const std::vector<SpecReference> refs = collect_spec_references(g);
  ASSERT_EQ(refs.size(), 4u);
  EXPECT_EQ(refs[0], (SpecReference{"REQ-001", "a::t1", "crates/a/src/lib.rs", 9}));
  EXPECT_EQ(refs[2].entity_id, "a::f");

  // REQ-001 is anchored in two documents, and its references cover both. REQ-002 stays uncovered
  // because its tag sits on a struct and so did not become a reference.
  const std::vector<SpecAnchor> anchors = {{"REQ-001", "s.md", 1}, {"REQ-002", "s.md", 2}, {"REQ-001", "t.md", 3}};
  const SpecCoverage c = compare_spec_coverage(anchors, refs);
  EXPECT_EQ(c.anchors, anchors);
  EXPECT_EQ(c.uncovered, (std::vector<SpecAnchor>{{"REQ-002", "s.md", 2}}));
  // Orphans are kept per reference and not per id: REQ-999 is tagged on two entities and gives two
  // entries.
  ASSERT_EQ(c.orphaned.size(), 2u);
  EXPECT_EQ(c.orphaned[0].entity_id, "a::t1");
  EXPECT_EQ(c.orphaned[1].entity_id, "a::g");

  // Without anchors every reference is orphaned.
  EXPECT_EQ(compare_spec_coverage({}, refs).orphaned, refs);
}

// The JSON is compared as whole text, which fixes key order, indentation and the missing final
// newline; empty lists are still printed as `[]`.
TEST(SpecCoverage, ReportJson) {
  EXPECT_EQ(write_coverage_report_json(build_coverage_report({})),
            "{\n  \"kind\": \"spec\",\n  \"clean\": true,\n  \"counts\": {\n    \"anchors\": 0,\n"
            "    \"references\": 0,\n    \"uncovered\": 0,\n    \"orphaned\": 0\n  },\n  \"orphaned\": [],\n"
            "  \"uncovered\": []\n}");
  SpecCoverage c;
  c.anchors = {{"REQ-001", "design/s.md", 3}};
  c.uncovered = c.anchors;
  c.references = {{"REQ-999", "a::t", "src/lib.rs", 7}};
  c.orphaned = c.references;
  const CoverageReport report = build_coverage_report(c);
  EXPECT_FALSE(report.clean);
  EXPECT_EQ(report.counts, (CoverageCounts{1, 1, 1, 1}));
  // An orphan names the tagged entity and is rated high; the uncovered anchor checked next has no
  // entity_id key and is rated medium. Both list the finding's own file as the likely one to edit.
  EXPECT_EQ(
      write_coverage_finding_json(report.orphaned[0]),
      "{\n  \"category\": \"orphaned_spec_tag\",\n  \"id\": \"REQ-999\",\n  \"file_path\": \"src/lib.rs\",\n"
      "  \"line\": 7,\n  \"entity_id\": \"a::t\",\n  \"remediation_block\": {\n"
      "    \"rule\": \"orphaned_spec_tag\",\n    \"likely_files\": [\n      \"src/lib.rs\"\n    ],\n"
      "    \"example_fix\": \"Fix the typo'd #[spec(\\\"\u2026\\\")] id, or add the matching <a id=\\\"\u2026\\\"/> "
      "anchor in design/feature-registry/technical-spec/.\",\n"
      "    \"rerun_command\": \"vellix --workspace . coverage --kind spec --format json\",\n"
      "    \"confidence\": \"high\"\n  }\n}");
  EXPECT_EQ(write_coverage_finding_json(report.uncovered[0]),
            "{\n  \"category\": \"uncovered_spec\",\n  \"id\": \"REQ-001\",\n  \"file_path\": \"design/s.md\",\n"
            "  \"line\": 3,\n  \"remediation_block\": {\n    \"rule\": \"uncovered_spec\",\n"
            "    \"likely_files\": [\n      \"design/s.md\"\n    ],\n"
            "    \"example_fix\": \"Add a #[spec(\\\"<id>\\\")] tag to a test that exercises this requirement.\",\n"
            "    \"rerun_command\": \"vellix --workspace . coverage --kind spec --format json\",\n"
            "    \"confidence\": \"medium\"\n  }\n}");
  EXPECT_EQ(write_coverage_counts_json(report.counts),
            "{\n  \"anchors\": 1,\n  \"references\": 1,\n  \"uncovered\": 1,\n  \"orphaned\": 1\n}");
  // The writer's output reads back as the same report.
  auto back = deserialize_coverage_report_from_json_value(coverage_report_to_json_value(report));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, report);
}

}  // namespace
}  // namespace vellix::coverage
