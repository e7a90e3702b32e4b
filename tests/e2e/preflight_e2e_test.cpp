// The built `vellix` program's `preflight` and `change-summary` commands on graphs the tests write:
// the order of their checks, Git change sets with deleted, renamed and untracked files, the gate's
// exit status on stale data, and the exact Markdown and JSON of a summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/read.hpp"
#include "base/os/fs.hpp"
#include "support/git_repo.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/graph_fixture.hpp"
#include "vellix_core/store/incremental_manifest.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace {

namespace g = vellix::graph;
using g::EntityKind;
using g::RelationKind;
using vellix::testing::graph_entity;
using vellix::testing::make_graph;
using vellix::testing::run_vellix;
using vellix::testing::TempDir;

// core::f in src/f.rs is tested by core::tests::t_f; docs/guide.md is a changed document.
g::EntityGraph fixture_graph() {
  // The edge runs from the test to the function it covers. Tests that name `src/none.rs` match
  // neither entity, which gives them empty impact results.
  return make_graph({graph_entity("core::f", EntityKind::Function, "", "src/f.rs"),
                     graph_entity("core::tests::t_f", EntityKind::TestFunction, "", "src/tests.rs")},
                    {{"core::tests::t_f", "core::f", RelationKind::Tests}});
}

// Each test gets a new workspace and a new graph file. The graph lives in `elsewhere`, which is
// also the working directory, so it cannot turn up as an untracked file of `ws` and the program
// has to find the workspace through `--workspace`.
class ChangeCommands : public ::testing::Test {
 protected:
  TempDir ws;
  TempDir elsewhere;
  // Uses `elsewhere`, so it must stay declared after it.
  std::string graph_file = elsewhere / "g.vx";

  void SetUp() override {
    // A fatal failure in `SetUp` makes GoogleTest skip the test body, so no test runs against an
    // absent graph.
    ASSERT_TRUE(vellix::vxb::write_graph_snapshot_artifact(graph_file, fixture_graph().to_snapshot()).ok());
  }
  vellix::testing::ProgramRun run(const std::string& command, std::vector<std::string> words, bool quiet = false) {
    words.insert(words.begin(), {"--workspace", ws.path(), command, "--graph", graph_file});
    if (quiet) words.insert(words.begin(), "--no-stale-warning");
    return run_vellix(words, elsewhere.path());
  }
  // The assertion returns from this helper alone, so after a failed write the test goes on and its
  // later expectations fail as well.
  void write(const std::string& rel, const std::string& content) {
    ASSERT_TRUE(vellix::os::write_atomic(ws / rel, content, {.create_parents = true}).ok());
  }
  // A manifest without slices: every source file on disk counts as unindexed.
  void make_stale() {
    // This single file is the `1 unindexed` that the stale-data tests expect. Another source file
    // written here would change their counts.
    write("src/lib.rs", "fn a() {}");
    vellix::incremental_manifest::IncrementalManifest manifest;
    manifest.schema_version = 1;
    ASSERT_TRUE(vellix::incremental_manifest::write_manifest(ws.path(), manifest).ok());
  }
};

// The cases name a graph that does not exist. If the graph were loaded before the arguments were
// checked, they would end in a load error with status 1 instead of the usage error with status 2.
// That is why they bypass `run`, which passes the real graph.
TEST_F(ChangeCommands, UsageErrorsComeBeforeTheGraph) {
  struct Case {
    std::string command;
    std::vector<std::string> words;
    std::string err;
  };
  const std::string both = "--files, --worktree, and --since are mutually exclusive\n";
  const std::string none = "one of --files <a,b>, --worktree, or --since <ref> is required\n";
  // An empty `--files` value counts as no source at all and gets the same message as leaving the
  // option out. The formats differ by command: `text` is valid for `preflight` and rejected by
  // `change-summary`.
  const std::vector<Case> cases = {
      {"preflight", {"--files", "a.rs", "--worktree"}, "preflight: " + both},
      {"preflight", {"--files", ""}, "preflight: " + none},
      {"preflight", {}, "preflight: " + none},
      {"preflight",
       {"--files", "a.rs", "--format", "yaml"},
       "Error: unknown output format `yaml`\nValid formats: text, json\n"},
      {"change-summary", {"--since", "main", "--worktree"}, "change-summary: " + both},
      {"change-summary", {"--files", ""}, "change-summary: " + none},
      {"change-summary",
       {"--files", "a.rs", "--format", "text"},
       "Error: unknown change-summary format `text`\nValid formats: markdown, json\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"--workspace", ws.path(), c.command, "--graph", "missing.vx"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const auto r = run_vellix(argv, elsewhere.path());
    EXPECT_EQ(r.status, 2) << c.command << " " << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // A graph that cannot be loaded is reported after the source checks, with status 1.
  const auto missing =
      run_vellix({"--workspace", ws.path(), "preflight", "--graph", "missing.vx", "--files", "a.rs"}, elsewhere.path());
  EXPECT_EQ(missing.status, 1);
  // `rfind` with position 0 can match only at the start, so this is a prefix test. The rest of the
  // message is left open.
  EXPECT_EQ(missing.err.rfind("Error loading graph from ", 0), 0u) << missing.err;
}

// `ws` is a plain directory here, with no `git init`, so asking for the worktree changes fails.
// The message must start with the name of the command that was run.
TEST_F(ChangeCommands, GitFailureIsAUsageErrorWithNothingOnStandardOutput) {
  for (const std::string command : {"preflight", "change-summary"}) {
    const auto r = run(command, {"--worktree"});
    EXPECT_EQ(r.status, 2) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(r.err.rfind(command + ": ", 0), 0u) << r.err;
  }
}

TEST_F(ChangeCommands, AWorktreeListsDeletedRenamedAndUntrackedFiles) {
  using vellix::testing::run_git;
  run_git(ws.path(), {"init", "-q"});
  write("src/f.rs", "fn f() {}\n");
  write("src/gone.rs", "fn gone() {}\n");
  write("src/was.rs", "fn moved() {}\n");
  run_git(ws.path(), {"add", "."});
  run_git(ws.path(), {"commit", "-q", "-m", "start"});
  // Removed from disk without telling Git, while `git mv` below stages its rename. The change set
  // therefore has to combine staged and unstaged changes.
  ASSERT_TRUE(vellix::os::remove_file(ws / "src/gone.rs").ok());
  run_git(ws.path(), {"mv", "src/was.rs", "src/now.rs"});
  write("src/f.rs", "fn f() { 1; }\n");
  write("src/new.rs", "fn new() {}\n");

  const auto r = run("preflight", {"--worktree"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The list is ordered by path across all statuses, and a renamed file is placed by its new name:
  // `src/new.rs` comes before `src/now.rs`. The rename counts once, which gives 4 files and not 5.
  const std::string statuses =
      "Changed files by status:\n"
      "- [modified] src/f.rs\n"
      "- [deleted] src/gone.rs (not analyzed)\n"
      "- [untracked] src/new.rs\n"
      "- [renamed] src/now.rs (from src/was.rs)\n"
      "\n";
  EXPECT_NE(r.out.find("Change source: worktree\nChanged files: 4\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(statuses), std::string::npos) << r.out;
  // The deleted file is not analysed: only the three others have a per-file line.
  EXPECT_EQ(r.out.find("- src/gone.rs:"), std::string::npos) << r.out;
  // The shown entities are listed below their file's line.
  EXPECT_NE(r.out.find("- src/f.rs: 1 affected, 1 defined entities shown of 1\n  - [Function] core::f (line "),
            std::string::npos)
      << r.out;

  const auto json = run("preflight", {"--worktree", "--format", "json"});
  auto parsed = vellix::json::parse(json.out);
  ASSERT_TRUE(parsed.ok()) << json.out;
  EXPECT_EQ(parsed->find("change_source")->as_string(), "worktree");
  // The two arrays differ by the deleted file: it has a status, but it is not among the files
  // handed to the analysis.
  EXPECT_EQ(parsed->find("changed_file_statuses")->as_array().size(), 4u);
  EXPECT_EQ(parsed->find("changed_files")->as_array().size(), 3u);
}

TEST_F(ChangeCommands, AWorktreeLeavesOutWhatTheRebuildNeverReads) {
  using vellix::testing::run_git;
  run_git(ws.path(), {"init", "-q"});
  // Committed with the rest below, so the ignore file is not itself a change in the later listing.
  write(".vellixignore", "generated/\n");
  write("src/f.rs", "fn f() {}\n");
  write("crates/a/Cargo.toml", "[package]\nname = \"a\"\n");
  run_git(ws.path(), {"add", "."});
  run_git(ws.path(), {"commit", "-q", "-m", "start"});
  write("src/f.rs", "fn f() { 1; }\n");
  // Of the six files written after the commit, four must be left out: the tool's own directory,
  // build output at the root and inside a crate, and the directory named in `.vellixignore`. That
  // leaves the edited `src/f.rs` and the new `src/targets.rs`.
  write(".vellix/graph.vx", "x");
  write("target/debug/out", "x");
  write("crates/a/target/x.rs", "x");
  write("generated/g.rs", "x");
  write("src/targets.rs", "fn t() {}\n");  // a file merely named like the directory stays

  const auto r = run("preflight", {"--worktree"}, true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Changed files: 2\n"), std::string::npos) << r.out;
  // The blank line at the end of the expected text closes the list, so an extra entry after these
  // two would fail the test.
  EXPECT_NE(r.out.find("Changed files by status:\n- [modified] src/f.rs\n- [untracked] src/targets.rs\n\n"),
            std::string::npos)
      << r.out;
}

TEST_F(ChangeCommands, NamedPathsNoEntityHasAreNoted) {
  const std::string note = "is not a file of the graph (paths are workspace-relative, with `/`)\n";
  // Three spellings of one file. Paths are matched as written, without normalising, so just the
  // plain relative form finds the entity and the other two get a note.
  const auto r = run("preflight", {"--files", "./src/f.rs,src/f.rs," + (ws / "src/f.rs")}, true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("`./src/f.rs` " + note), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("`" + (ws / "src/f.rs") + "` " + note), std::string::npos) << r.out;
  // The opening backtick matters. The note for `./src/f.rs` also contains `src/f.rs`, but there
  // the backtick stands before the dot, so this search does not match it.
  EXPECT_EQ(r.out.find("`src/f.rs` "), std::string::npos) << r.out;
  // The JSON form is unchanged.
  const auto json = run("preflight", {"--files", "./src/f.rs", "--format", "json"}, true);
  EXPECT_EQ(json.out.find(note), std::string::npos);
}

TEST_F(ChangeCommands, StrictAloneGatesAndStaleDataFailsIt) {
  make_stale();
  // `--strict` turns the gate on without `--gate`. The named file has no entity, so staleness is
  // the one check that can fail.
  const auto strict = run("preflight", {"--files", "src/none.rs", "--strict"});
  EXPECT_EQ(strict.status, 1);
  // A skipped check counts neither as blocking nor as a warning, so the total is the single
  // staleness failure.
  const std::string gate =
      "\nGate: failed (1 blocking, 0 warning), strict\n"
      "  [PASS] preflight\n"
      "         change source: files, 1 changed file(s)\n"
      "  [FAIL] staleness\n"
      "         0 modified, 0 deleted, 1 unindexed\n"
      "         rerun: vellix --workspace . rebuild\n"
      "  [PASS] affected_surfaces\n"
      "         0 contract(s), 0 public surface(s) affected\n"
      "  [SKIP] affected_tests\n"
      "         no affected tests\n"
      "  [PASS] contract_check\n"
      "         0 finding(s)\n";
  EXPECT_NE(strict.out.find(gate), std::string::npos) << strict.out;
  // The warning on standard error is separate from the gate's own staleness check and appears here
  // because `quiet` is off.
  EXPECT_EQ(strict.err.rfind("warning: vellix data may be stale: 0 modified, 0 deleted, 1 unindexed file(s)", 0), 0u)
      << strict.err;

  // With `--gate` alone the same stale file moves from blocking to warning, and the status stays
  // 0. `quiet` silences standard error, yet the gate still reports the staleness.
  const auto warned = run("preflight", {"--files", "src/none.rs", "--gate"}, true);
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.err, "");
  EXPECT_NE(warned.out.find("\nGate: warning (0 blocking, 1 warning)\n"), std::string::npos) << warned.out;
  EXPECT_NE(warned.out.find("  [WARN] staleness\n         0 modified, 0 deleted, 1 unindexed\n         rerun: "),
            std::string::npos)
      << warned.out;

  // Stale data without the gate changes nothing about the status.
  EXPECT_EQ(run("preflight", {"--files", "src/none.rs"}).status, 0);
}

// Distinguishes a key that is absent, where `find` returns a null pointer, from one that is
// present with the value null. The gate keys must be absent, while `cargo_test_command` stays
// present and is null because no test is affected.
TEST_F(ChangeCommands, JsonWithoutGateOrActionLeavesThoseKeysOut) {
  const auto r = run("preflight", {"--files", "src/none.rs", "--format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto parsed = vellix::json::parse(r.out);
  ASSERT_TRUE(parsed.ok()) << r.out;
  EXPECT_EQ(parsed->find("gate_status"), nullptr);
  EXPECT_EQ(parsed->find("next_recommended_action"), nullptr);
  // Must be an assertion that ends the test, since the next line dereferences the pointer.
  ASSERT_NE(parsed->find("cargo_test_command"), nullptr);
  EXPECT_TRUE(parsed->find("cargo_test_command")->is_null());
  ASSERT_NE(parsed->find("staleness"), nullptr);
  ASSERT_NE(parsed->find("affected_public_surfaces"), nullptr);
  EXPECT_EQ(r.out.find("Gate:"), std::string::npos);
}

TEST_F(ChangeCommands, SummaryMarkdownOfAFixtureWorkspace) {
  // The whole document is compared, so headings, order and blank lines are all fixed. The test
  // filter `t_f` is the last part of `core::tests::t_f`, distance 1 is the single Tests edge to
  // `core::f`, and the suggested preflight command repeats the `--files` list in the order given.
  const std::string expected =
      // The graph has no entity of the document: the summary says so before anything else.
      "`docs/guide.md` is not a file of the graph (paths are workspace-relative, with `/`)\n"
      "\n"
      "## Behavior Change\n"
      "- User-facing documentation changed\n"
      "\n"
      "## Public Surfaces\n"
      "- doc_promise (medium) \u2014 docs/guide.md\n"
      "\n"
      "## Tests\n"
      "Recommended tests (run these; not yet run):\n"
      "- `cargo test --workspace -- t_f` \u2014 directly tests a changed entity (distance 1) (high)\n"
      "\n"
      "## Docs And Features\n"
      // The promise and the changed file are two entries (two ids) for one path.
      "- doc: docs/guide.md\n"
      "- doc: docs/guide.md\n"
      "\n"
      "## Risks\n"
      "- (none identified)\n"
      "\n"
      "## Recommended Commands\n"
      "- `cargo test --workspace -- t_f` \u2014 focused tests covering the changed files (recommended; not yet run)\n"
      "- `vellix preflight --files src/f.rs,docs/guide.md --gate --format json` \u2014 run the pre-commit gate on "
      "this change set\n";
  // `md` is accepted as a second name for `markdown` and must give identical output, although the
  // error message for unknown formats does not list it.
  for (const std::string format : {"markdown", "md"}) {
    const auto r = run("change-summary", {"--files", "src/f.rs,docs/guide.md", "--format", format});
    EXPECT_EQ(r.status, 0) << r.err;
    // `quiet` is not set, so the empty standard error shows that this workspace, with no files on
    // disk, does not count as stale.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected) << format;
  }
}

TEST_F(ChangeCommands, SummaryJsonOfAFixtureWorkspace) {
  // The summary carries a full `gate_status` without any gate option, unlike the JSON of
  // `preflight`, which leaves the gate out unless asked. Its state is passed even though
  // `affected_tests` is skipped.
  const auto r = run("change-summary", {"--files", "src/none.rs", "--format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string expected = R"json({
  "summary": {
    "behavior_change": [
      "No user-facing surfaces detected for this change set."
    ],
    "affected_public_surfaces": {
      "total": 0,
      "shown": 0,
      "items": []
    },
    "affected_docs": {
      "total": 0,
      "shown": 0,
      "items": []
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
    "staleness": {
      "is_stale": false,
      "modified": {
        "total": 0,
        "items": []
      },
      "deleted": {
        "total": 0,
        "items": []
      },
      "unrepresented": {
        "total": 0,
        "items": []
      },
      "recommended_command": "vellix --workspace . rebuild"
    },
    "gate_status": {
      "state": "passed",
      "strict": false,
      "blocking_findings": 0,
      "warnings": 0,
      "checks": [
        {
          "name": "preflight",
          "state": "passed",
          "detail": "change source: files, 1 changed file(s)"
        },
        {
          "name": "staleness",
          "state": "passed",
          "detail": "0 modified, 0 deleted, 0 unindexed"
        },
        {
          "name": "affected_surfaces",
          "state": "passed",
          "detail": "0 contract(s), 0 public surface(s) affected"
        },
        {
          "name": "affected_tests",
          "state": "skipped",
          "detail": "no affected tests"
        },
        {
          "name": "contract_check",
          "state": "passed",
          "rerun_command": "vellix --workspace . contract-check --format json --strict",
          "detail": "0 finding(s)"
        }
      ]
    },
    "risks": [],
    "recommended_commands": [
      {
        "command": "vellix preflight --files src/none.rs --gate --format json",
        "why": "run the pre-commit gate on this change set"
      }
    ],
    "schema_version": 1
  }
}
)json";
  // Compared as text and not as parsed JSON, so key order, indentation and the final newline are
  // part of what is checked. It also shows that the note about a path unknown to the graph stays
  // out of the JSON form.
  EXPECT_EQ(r.out, expected);
}

TEST_F(ChangeCommands, SummaryOfStaleDataWarnsUnlessToldNotToAndStillSucceeds) {
  make_stale();
  const auto warned = run("change-summary", {"--files", "src/none.rs"});
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.err.rfind("warning: vellix data may be stale: ", 0), 0u) << warned.err;
  // One stale file gives two risks: the gate warning, whose count of 1 is the staleness check, and
  // the advice to rebuild. Neither changes the exit status.
  EXPECT_NE(warned.out.find("## Risks\n- [medium] preflight gate warned (1 warning(s))\n"
                            "- [medium] generated graph data is stale; rebuild before relying on impact analysis\n"),
            std::string::npos)
      << warned.out;
  EXPECT_NE(warned.out.find("- `vellix --workspace . rebuild` \u2014 generated data is stale"), std::string::npos)
      << warned.out;

  const auto quiet = run("change-summary", {"--files", "src/none.rs"}, true);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  // `--no-stale-warning` affects standard error alone. The summary still lists the stale data
  // among its risks, byte for byte as before.
  EXPECT_EQ(quiet.out, warned.out);
}

}  // namespace
