// The change summary of hand-made preflight reports: sentences, documents, features, tests, risks,
// commands and the JSON envelope.
#include "vellix_core/graph/change_summary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellix_core/graph/git_changes.hpp"
#include "vellix_core/store/staleness.hpp"

namespace vellix::change_summary {
namespace {

using git_changes::ChangedFile;
using git_changes::ChangeSource;
using git_changes::ChangeStatus;
using platform::public_surface::PublicSurfaceKind;
using reports::GateState;
using Strings = std::vector<std::string>;

// Confidence defaults to High so that a surface raises no low-confidence risk unless a test asks
// for one. The literal "evidence" shows up again in the expected JSON at the end.
PublicSurface surface(PublicSurfaceKind kind, std::string id, std::optional<std::string> path = std::nullopt,
                      Confidence confidence = Confidence::High) {
  return PublicSurface{std::move(id), kind, std::move(path), "evidence", confidence};
}

// The report holds surfaces as JSON values, so each one is serialized here and the summary has to
// parse it back. The list is replaced, not extended: a second call on the same report drops the
// surfaces of the first.
void set_surfaces(commands::PreflightReport& report, const std::vector<PublicSurface>& surfaces) {
  reports::LimitedList<json::Value> list;
  for (const PublicSurface& s : surfaces)
    list.items.push_back(platform::public_surface::public_surface_to_json_value(s));
  list.total = list.shown = list.items.size();
  report.affected_public_surfaces = std::move(list);
}

// Appends one changed file in its JSON form, so repeated calls build up a change set. The boolean
// is false for a deleted file and true for every other status.
void add_changed(commands::PreflightReport& report, std::string path, ChangeStatus status = ChangeStatus::Modified) {
  report.changed_file_statuses.push_back(git_changes::changed_file_to_json(
      ChangedFile{std::move(path), status, std::nullopt, status != ChangeStatus::Deleted, "git_worktree"}));
}

// Gives the record in the JSON form the report stores. A stale record also counts one modified
// file, so its flag and its counts agree.
json::Value stale_record(bool stale) {
  staleness::Staleness s;
  s.is_stale = stale;
  if (stale) s.modified.total = 1;
  return staleness::staleness_to_json_value(s);
}

reports::GateStatus gate(GateState state, uint64_t blocking, uint64_t warnings) {
  reports::GateStatus g;
  g.state = state;
  g.blocking_findings = blocking;
  g.warnings = warnings;
  return g;
}

// A git source without a revision stands for the worktree, and the gate command then uses
// --worktree instead of --since.
const ChangeSource kWorktree = ChangeSource::git(std::nullopt);

// Keeps only the categories, in the order of the summary, so one comparison checks both which
// risks were raised and how they were sorted.
std::vector<RiskCategory> categories(const ChangeSummary& s) {
  std::vector<RiskCategory> out;
  for (const Risk& r : s.risks) out.push_back(r.category);
  return out;
}

// An empty report must still give usable output: behavior_change gets a fallback sentence and the
// gate command is present. Staleness and gate status stay nullopt, so "no record" can be told
// apart from "fresh" or "passed".
TEST(ChangeSummary, AnEmptyReportGivesTheFallbackSentenceAndOnlyTheGateCommand) {
  const ChangeSummary s = build_change_summary(commands::PreflightReport{}, 10, kWorktree);
  EXPECT_EQ(s.behavior_change, Strings{"No user-facing surfaces detected for this change set."});
  EXPECT_EQ(s.affected_public_surfaces, LimitedList<PublicSurface>{});
  EXPECT_EQ(s.affected_docs, LimitedList<AffectedDoc>{});
  EXPECT_EQ(s.affected_features, LimitedList<std::string>{});
  EXPECT_EQ(s.recommended_tests, LimitedList<RecommendedTest>{});
  EXPECT_TRUE(s.risks.empty());
  EXPECT_EQ(s.staleness, std::nullopt);
  EXPECT_EQ(s.gate_status, std::nullopt);
  ASSERT_EQ(s.recommended_commands.size(), 1u);
  EXPECT_EQ(s.recommended_commands[0].command, "vellix preflight --worktree --gate --format json");
  EXPECT_EQ(s.recommended_commands[0].why, "run the pre-commit gate on this change set");
  EXPECT_EQ(s.schema_version, 1u);

  // With no surfaces, a nonzero contract total replaces the fallback sentence. The number is taken
  // from total, as the items list is left empty here.
  commands::PreflightReport contracts;
  contracts.affected_contracts.total = 3;
  EXPECT_EQ(build_change_summary(contracts, 10, kWorktree).behavior_change,
            Strings{"Internal public code contracts touched (3); review downstream callers."});
}

// Two DocPromise surfaces give a single sentence, placed where the first of them stands, ahead of
// the route. So three surfaces make two sentences, and the limit cuts from the end of that list.
TEST(ChangeSummary, OneSentencePerKindInFirstSeenOrderCappedAtTheLimit) {
  commands::PreflightReport report;
  report.affected_contracts.total = 4;  // surfaces win over the contracts sentence
  set_surfaces(report, {surface(PublicSurfaceKind::DocPromise, "doc_promise::a.md", "a.md"),
                        surface(PublicSurfaceKind::ApiRoute, "api_route::r"),
                        surface(PublicSurfaceKind::DocPromise, "doc_promise::b.md", "b.md")});
  struct Case {
    uint64_t limit;
    Strings sentences;
  };
  // A limit of 0 behaves like 1, so the summary never comes out without a sentence.
  const std::vector<Case> cases = {
      {10, {"User-facing documentation changed", "HTTP API route behavior may change"}},
      {1, {"User-facing documentation changed"}},
      {0, {"User-facing documentation changed"}},
  };
  for (const Case& c : cases) {
    const ChangeSummary s = build_change_summary(report, c.limit, kWorktree);
    EXPECT_EQ(s.behavior_change, c.sentences) << c.limit;
    // Surfaces are copied whole whatever the limit.
    EXPECT_EQ(s.affected_public_surfaces.items.size(), 3u) << c.limit;
    EXPECT_EQ(s.affected_public_surfaces.total, 3u) << c.limit;
  }
}

// Each kind is put alone in a fresh report, so its sentence cannot be hidden by the merging of
// repeats. As the surfaces pass through JSON, this also checks that every kind listed survives
// being written and read.
TEST(ChangeSummary, EveryKindHasItsOwnSentence) {
  const std::vector<std::pair<PublicSurfaceKind, std::string>> table = {
      {PublicSurfaceKind::ApiRoute, "HTTP API route behavior may change"},
      {PublicSurfaceKind::CliHelp, "CLI command help may change"},
      {PublicSurfaceKind::CliTextOutput, "CLI human-readable output may change"},
      {PublicSurfaceKind::CliJsonOutput, "CLI JSON output may change"},
      {PublicSurfaceKind::McpToolSchema, "MCP tool catalog or input schema may change"},
      {PublicSurfaceKind::McpWorkflowTopic, "MCP workflow-guide recipes or topics may change"},
      {PublicSurfaceKind::ConfigKey, "A configuration key may change"},
      {PublicSurfaceKind::EnvVar, "An environment variable may change"},
      {PublicSurfaceKind::SchemaField, "A schema field may change"},
      {PublicSurfaceKind::DocPromise, "User-facing documentation changed"},
      {PublicSurfaceKind::FeaturePromise, "A feature-level promise may change"},
      {PublicSurfaceKind::WebsiteCopy, "Website copy may change"},
      {PublicSurfaceKind::PackageContents, "Published package contents or install behavior may change"},
  };
  for (const auto& [kind, sentence] : table) {
    commands::PreflightReport report;
    set_surfaces(report, {surface(kind, "x")});
    EXPECT_EQ(build_change_summary(report, 5, kWorktree).behavior_change, Strings{sentence});
  }
}

// Sources are taken in order: the report's doc ids, then DocPromise surfaces, then changed
// Markdown files. An id already present is not added again. Here 3 ids, 2 surfaces and 4 files
// make 9 candidates and leave 5 entries.
TEST(ChangeSummary, DocsComeFromIdsPromisesAndChangedMarkdownFirstWins) {
  commands::PreflightReport report;
  report.affected_docs.items = {"doc::guide", "doc::guide", "doc_promise::a.md"};
  set_surfaces(report, {surface(PublicSurfaceKind::DocPromise, "doc_promise::a.md", "a.md"),
                        surface(PublicSurfaceKind::DocPromise, "doc_promise::b.md", "b.md")});
  add_changed(report, "README.MD");
  add_changed(report, "notes.markdown");
  add_changed(report, "gone.md", ChangeStatus::Deleted);
  add_changed(report, "src/lib.rs");
  const ChangeSummary s = build_change_summary(report, 10, kWorktree);
  // "doc_promise::a.md" has no path because the bare id came first and the later surface, which
  // knows "a.md", does not fill it in. "b.md" is known only from its surface and keeps its path.
  // The .md extension matches in any case, .markdown does not count, and a deleted file is still
  // listed.
  const std::vector<AffectedDoc> expected = {
      {"doc::guide", AffectedDocSource::GraphPromise, std::nullopt},
      {"doc_promise::a.md", AffectedDocSource::GraphPromise, std::nullopt},
      {"doc_promise::b.md", AffectedDocSource::GraphPromise, "b.md"},
      {"changed_file::README.MD", AffectedDocSource::ChangedFile, "README.MD"},
      {"changed_file::gone.md", AffectedDocSource::ChangedFile, "gone.md"},
  };
  EXPECT_EQ(s.affected_docs.items, expected);
  EXPECT_EQ(s.affected_docs.total, 5u);
  EXPECT_EQ(s.affected_docs.shown, 5u);
  // The deleted Markdown file also counts as a deleted file.
  EXPECT_EQ(categories(s), std::vector<RiskCategory>{RiskCategory::DeletedSurface});
  // Only gone.md was deleted, so the count is 1 although four files changed.
  EXPECT_EQ(s.risks[0].detail, "1 file(s) deleted; downstream references may break");

  // The limit cuts items and shown but not total, so a reader can tell that 3 of the 5 documents
  // were held back.
  const ChangeSummary capped = build_change_summary(report, 2, kWorktree);
  EXPECT_EQ(capped.affected_docs.total, 5u);
  EXPECT_EQ(capped.affected_docs.shown, 2u);
  EXPECT_EQ(capped.affected_docs.items.size(), 2u);
}

// Repeats are dropped both within the report's own items and between those and the surfaces: a, b,
// a followed by b, c gives a, b, c. Ids are compared and kept as whole strings, so
// "feature_promise::c" keeps its prefix.
TEST(ChangeSummary, FeaturesJoinReportItemsAndFeaturePromisesWithoutRepeats) {
  commands::PreflightReport report;
  report.affected_features.items = {"feature::a", "feature::b", "feature::a"};
  set_surfaces(report, {surface(PublicSurfaceKind::FeaturePromise, "feature::b"),
                        surface(PublicSurfaceKind::FeaturePromise, "feature_promise::c")});
  const ChangeSummary s = build_change_summary(report, 10, kWorktree);
  EXPECT_EQ(s.affected_features.items, (Strings{"feature::a", "feature::b", "feature_promise::c"}));
  EXPECT_EQ(s.affected_features.total, 3u);
  // A limit of 0 again keeps one item, while total still reports all 3 distinct features.
  const ChangeSummary one = build_change_summary(report, 0, kWorktree);
  EXPECT_EQ(one.affected_features.items, Strings{"feature::a"});
  EXPECT_EQ(one.affected_features.total, 3u);
}

// Tests are copied as the report has them, unlike docs and features. The limit of 1 does not cut
// the two items, the identical pair is not merged, and the total of 7 is carried over instead of
// being counted from the list.
TEST(ChangeSummary, TestsAreEveryReportItemWithTheReportTotal) {
  commands::PreflightReport report;
  reports::AffectedTest t{"core::tests::t", "cargo test --workspace -- t", {}};
  t.rationale.reason = "directly tests a changed entity (distance 1)";
  t.rationale.confidence = Confidence::Medium;
  report.affected_test_details.items = {t, t};
  report.affected_test_details.total = 7;
  report.affected_test_details.shown = 2;
  const ChangeSummary s = build_change_summary(report, 1, kWorktree);
  ASSERT_EQ(s.recommended_tests.items.size(), 2u);
  // The rationale's reason and confidence are flattened into the recommended test, next to its id
  // and command.
  EXPECT_EQ(s.recommended_tests.items[0],
            (RecommendedTest{t.id, t.command, "directly tests a changed entity (distance 1)", Confidence::Medium}));
  EXPECT_EQ(s.recommended_tests.total, 7u);
  EXPECT_EQ(s.recommended_tests.shown, 2u);
}

// Each row switches the four inputs on or off independently. The first row turns all of them on
// and fixes the full order; the others show that a risk appears only for its own input and that a
// passed, skipped or absent gate raises none.
TEST(ChangeSummary, RisksFollowTheTableAndSortBySeverity) {
  struct Case {
    std::optional<reports::GateStatus> gate;
    bool stale;
    bool deleted;
    bool low_surface;
    std::vector<RiskCategory> expected;
  };
  using C = RiskCategory;
  const std::vector<Case> cases = {
      {gate(GateState::Failed, 1, 0),
       true,
       true,
       true,
       {C::GateFailure, C::Staleness, C::DeletedSurface, C::LowConfidenceSurface}},
      {gate(GateState::Warning, 0, 2), false, false, true, {C::GateWarning, C::LowConfidenceSurface}},
      {gate(GateState::Passed, 0, 0), false, false, false, {}},
      {gate(GateState::Skipped, 0, 0), false, false, false, {}},
      {std::nullopt, true, false, false, {C::Staleness}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    commands::PreflightReport report;
    report.gate_status = c.gate;
    // A staleness record is set in every row, fresh ones included, so the rows with false also
    // prove that the mere presence of a record is not a risk.
    report.staleness = stale_record(c.stale);
    // A source file is deleted, not a Markdown one, so the deletion risk does not depend on the
    // file being a document.
    if (c.deleted) add_changed(report, "src/a.rs", ChangeStatus::Deleted);
    if (c.low_surface)
      set_surfaces(report, {surface(PublicSurfaceKind::ConfigKey, "config_key::a", std::nullopt, Confidence::Low)});
    EXPECT_EQ(categories(build_change_summary(report, 5, kWorktree)), c.expected) << i;
  }

  // The rows above compare categories only, so severity and wording are checked here. A warned
  // gate is Medium and reports its warnings (2), while a failed gate is High and reports its
  // blocking findings (1).
  commands::PreflightReport warned;
  warned.gate_status = gate(GateState::Warning, 0, 2);
  const auto w = build_change_summary(warned, 5, kWorktree).risks;
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], (Risk{RiskSeverity::Medium, C::GateWarning, "preflight gate warned (2 warning(s))"}));
  commands::PreflightReport failed;
  failed.gate_status = gate(GateState::Failed, 1, 0);
  const auto f = build_change_summary(failed, 5, kWorktree).risks;
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], (Risk{RiskSeverity::High, C::GateFailure, "preflight gate failed (1 blocking finding(s))"}));
}

// Both records are passed through unchanged, so a caller can show "fresh" and "passed", but
// neither adds a risk. The single command left is the gate.
TEST(ChangeSummary, AFreshStalenessRecordIsCopiedWithoutRiskOrCommand) {
  commands::PreflightReport report;
  report.staleness = stale_record(false);
  report.gate_status = gate(GateState::Passed, 0, 0);
  const ChangeSummary s = build_change_summary(report, 5, kWorktree);
  EXPECT_EQ(s.staleness, report.staleness);
  EXPECT_EQ(s.gate_status, report.gate_status);
  EXPECT_TRUE(s.risks.empty());
  EXPECT_EQ(s.recommended_commands.size(), 1u);
}

// The order matters to whoever runs the commands from top to bottom: rebuild the stale data, run
// the focused tests, then run the gate.
TEST(ChangeSummary, CommandsAreTheStaleRebuildTheTestsAndTheGateWithoutRepeats) {
  commands::PreflightReport report;
  report.staleness = stale_record(true);
  report.cargo_test_command = "cargo test --workspace -- t";
  auto s = build_change_summary(report, 5, kWorktree);
  ASSERT_EQ(s.recommended_commands.size(), 3u);
  EXPECT_EQ(s.recommended_commands[0].command, "vellix --workspace . rebuild");
  EXPECT_EQ(s.recommended_commands[0].why, "generated data is stale; rebuild before relying on this summary");
  EXPECT_EQ(s.recommended_commands[1].command, "cargo test --workspace -- t");
  EXPECT_EQ(s.recommended_commands[1].why, "focused tests covering the changed files (recommended; not yet run)");

  // Making the test command equal to the rebuild command forces a repeat. Commands are compared by
  // their text and the first one wins with its reason, so three candidates become two and the
  // rebuild explanation stays.
  report.cargo_test_command = "vellix --workspace . rebuild";
  s = build_change_summary(report, 5, kWorktree);
  ASSERT_EQ(s.recommended_commands.size(), 2u);
  EXPECT_EQ(s.recommended_commands[0].why, "generated data is stale; rebuild before relying on this summary");
}

// The source picks the flag: --worktree without a revision, --since with one, and --files with the
// paths joined by commas. The command is meant to be pasted into a shell, so an argument with
// spaces or special characters is wrapped in single quotes, while plain ones such as
// "v1.0+build=2" stay bare.
TEST(ChangeSummary, TheGateCommandNamesTheSourceAndQuotesWhatAShellWouldSplit) {
  // A single quote cannot be escaped inside single quotes. For "it's.rs" the quoting is closed, an
  // escaped quote is written and the quoting is opened again, which the shell joins back into
  // it's.rs.
  const std::vector<std::pair<ChangeSource, std::string>> table = {
      {ChangeSource::git(std::nullopt), "vellix preflight --worktree --gate --format json"},
      {ChangeSource::git("main"), "vellix preflight --since main --gate --format json"},
      {ChangeSource::from_files({"a.rs", "b.rs"}), "vellix preflight --files a.rs,b.rs --gate --format json"},
      {ChangeSource::git("origin/main@{1}"), "vellix preflight --since 'origin/main@{1}' --gate --format json"},
      {ChangeSource::from_files({"my file.rs"}), "vellix preflight --files 'my file.rs' --gate --format json"},
      {ChangeSource::from_files({"a.rs;rm -rf ~"}), "vellix preflight --files 'a.rs;rm -rf ~' --gate --format json"},
      {ChangeSource::from_files({"it's.rs"}), "vellix preflight --files 'it'\\''s.rs' --gate --format json"},
      {ChangeSource::git("v1.0+build=2"), "vellix preflight --since v1.0+build=2 --gate --format json"},
  };
  for (const auto& [source, command] : table) {
    EXPECT_EQ(preflight_gate_command(source), command);
    const auto s = build_change_summary(commands::PreflightReport{}, 1, source);
    // Looks at the last entry because the gate command follows any rebuild and test commands.
    EXPECT_EQ(s.recommended_commands.back().command, command);
  }
}

// The change source affects only the gate command. "a.md" is named in the source but not in the
// report's changed files, so the one document listed comes from the surface, with its path, and
// there is no "changed_file::" entry.
TEST(ChangeSummaryJson, EnvelopeMembersInOrderWithNullsForAbsentRecords) {
  commands::PreflightReport report;
  set_surfaces(report, {surface(PublicSurfaceKind::DocPromise, "doc_promise::a.md", "a.md")});
  const ChangeSummaryEnvelope envelope{build_change_summary(report, 5, ChangeSource::from_files({"a.md"}))};
  // The exact text fixes the member order, with schema_version last, and the layout. Absent
  // staleness and gate records are written as null instead of being left out, and empty lists keep
  // their total and shown members.
  const std::string expected = R"({
  "summary": {
    "behavior_change": [
      "User-facing documentation changed"
    ],
    "affected_public_surfaces": {
      "total": 1,
      "shown": 1,
      "items": [
        {
          "id": "doc_promise::a.md",
          "kind": "doc_promise",
          "path": "a.md",
          "evidence": "evidence",
          "confidence": "high"
        }
      ]
    },
    "affected_docs": {
      "total": 1,
      "shown": 1,
      "items": [
        {
          "id": "doc_promise::a.md",
          "source": "graph_promise",
          "path": "a.md"
        }
      ]
    },
    "affected_features": {
      "total": 0,
      "shown": 0,
      "items": []
    },
    "recommended_tests": {
      "total": 0,
      "shown": 0,
      "items": []
    },
    "staleness": null,
    "gate_status": null,
    "risks": [],
    "recommended_commands": [
      {
        "command": "vellix preflight --files a.md --gate --format json",
        "why": "run the pre-commit gate on this change set"
      }
    ],
    "schema_version": 1
  }
})";
  EXPECT_EQ(envelope.write_json(), expected);
  // The text reads back to the same summary.
  auto parsed = deserialize_change_summary_envelope_from_json_value(change_summary_envelope_to_json_value(envelope));
  // Stops here on a failed parse, since the next line dereferences the result.
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, envelope);
}

}  // namespace
}  // namespace vellix::change_summary
