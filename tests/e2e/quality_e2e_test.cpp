// The built `vellix` program's graph quality commands — `quality-baseline`, `check-quality` and
// `quality-dashboard` — on an empty directory and on a small rebuilt Cargo workspace: the exact
// reports, the ratchet after a function is deleted, the refusals, and what each writes or leaves
// alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"
#include "vellix_core/registries/quality_registry.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_core/store/writer.hpp"

namespace quality_e2e_test {

namespace os = vellix::os;
namespace gq = vellix::graph::quality;
namespace w = vellix::platform::writer;
using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

// The loader's own reason stands between the graph path and this tail, so tests match the path as
// a prefix and this as a suffix and leave the reason open.
constexpr std::string_view kGraphMissingTail = "\nRun `vellix rebuild` first to generate the graph.\n";

// Gives a test its own temporary directory as workspace root and runs the built program against
// it. Nothing is written here, so a test deriving from it directly starts with no `.vellix/` and
// can prove that a command created none.
class QualityE2e : public ::testing::Test {
 protected:
  // The program prints absolute paths, and the tests compare them literally. Resolving symbolic
  // links first keeps both sides equal where the temporary directory is reached through one. If
  // resolving fails, the path is used as it was given.
  QualityE2e() : root_(os::canonicalize(dir_.path()).value_or(dir_.path())) {}
  ProgramRun run(const std::vector<std::string>& words) const { return vellix::testing::run_vellix(words, root_); }
  // Joins without normalising: `path("./.vellix/x")` keeps its `./`, which the refusal message for
  // an oddly spelled registry path is compared with.
  std::string path(std::string_view rel) const { return root_ + "/" + std::string(rel); }
  bool exists(std::string_view rel) const { return os::exists(path(rel)); }

  // Must stay declared before `root_`: members are initialised in declaration order, and the
  // constructor computes `root_` from this directory.
  TempDir dir_;
  std::string root_;
};

// ---- An empty directory -------------------------------------------------------------------------

TEST_F(QualityE2e, StatusWithoutAnythingNamesNoSource) {
  ProgramRun r = run({"quality-baseline", "status"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The comparison is exact, so the trailing space after the empty `accepted_by: ` and `reason: `
  // values is part of the format.
  EXPECT_EQ(r.out,
            "quality-baseline status\n"
            "  source: none\n"
            "  accepted_by: \n"
            "  reason: \n"
            "  graph: 0 nodes, 0 edges\n"
            "  drops: 0  increases: 0\n");
  EXPECT_EQ(r.err, "");

  ProgramRun json = run({"quality-baseline", "status", "--format", "json"});
  EXPECT_EQ(json.status, 0) << json.err;
  // `rfind(prefix, 0)` can match at position 0 only, so comparing it with 0 means "starts with".
  // The tests use this form wherever later output varies or is not pinned.
  EXPECT_EQ(json.out.rfind("{\n  \"source\": {\n    \"kind\": \"none\"\n  },\n  \"accepted_at\": \"\",", 0), 0u)
      << json.out;
  EXPECT_EQ(json.out.back(), '\n');

  ProgramRun diff = run({"quality-baseline", "diff"});
  EXPECT_EQ(diff.status, 0) << diff.err;
  EXPECT_EQ(diff.out, "quality-baseline diff: no changes\n");
  ProgramRun diff_json = run({"quality-baseline", "diff", "--format", "json"});
  EXPECT_EQ(diff_json.out, "[]\n");
  // Reading the status or the diff must not create the state directory as a side effect.
  EXPECT_FALSE(exists(".vellix"));
}

// Wrong arguments and a missing import source both end with status 2, an empty standard output and
// an exact message. The cases share one directory, which works because none of them leaves
// anything behind.
TEST_F(QualityE2e, UsageAndServiceErrors) {
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string err;
  };
  // Three rows carry more than their message. `JSON` is refused, so format names are
  // case-sensitive. `old\baseline.json` comes back as `old/baseline.json`, so separators are
  // normalised before the note is printed. The dashboard row adds `--write` to a bad format, and
  // the check after the loop shows that nothing was stored.
  const std::vector<Case> cases = {
      {{"quality-baseline", "reset"}, 2, "Error: quality-baseline reset currently requires --from-current\n"},
      {{"quality-baseline", "reset", "--graph", "nowhere.vx"},
       2,
       "Error: quality-baseline reset currently requires --from-current\n"},
      {{"quality-baseline", "status", "--format", "xml"},
       2,
       "Error: unknown output format `xml`\nValid formats: text, json\n"},
      {{"quality-baseline", "diff", "--format", "JSON"},
       2,
       "Error: unknown output format `JSON`\nValid formats: text, json\n"},
      {{"quality-baseline", "import"}, 2, "Error: no legacy baseline at .vellix/quality-baseline.json to import\n"},
      {{"quality-baseline", "import", "old\\baseline.json"},
       2,
       "note: FP1 imports from the canonical legacy path `.vellix/quality-baseline.json`; ignoring "
       "`old/baseline.json`\nError: no legacy baseline at .vellix/quality-baseline.json to import\n"},
      {{"quality-dashboard", "--format", "xml", "--write"},
       2,
       "Error: unknown output format `xml`\nValid formats: text, json\n"},
  };
  for (const Case& c : cases) {
    ProgramRun r = run(c.words);
    // The second word labels a failure, so a row needs at least two words; for the dashboard row
    // the label is `--format`.
    EXPECT_EQ(r.status, c.status) << c.words[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(exists(".vellix"));
}

// All three ways to set a baseline from the current graph fail alike without one. The status is 1,
// which sets a graph that cannot be loaded apart from the usage errors with status 2.
TEST_F(QualityE2e, AcceptAndResetNeedAGraph) {
  // The first element spells out its type so that the braced list has one to deduce; the bare
  // lists after it are converted to that type.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"quality-baseline", "accept", "--reason", "x"},
                                                {"quality-baseline", "reset", "--from-current"},
                                                {"check-quality", "--write-baseline"}}) {
    ProgramRun r = run(words);
    EXPECT_EQ(r.status, 1) << words[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error loading graph from " + path(".vellix/graph.vx") + ": ", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with(kGraphMissingTail)) << r.err;
  }
  EXPECT_FALSE(exists(".vellix"));
}

TEST_F(QualityE2e, DashboardOfANeverRebuiltWorkspace) {
  ProgramRun r = run({"quality-dashboard"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The match stops at `generated_at: ` because the time differs from run to run.
  EXPECT_EQ(r.out.rfind("Quality Dashboard\n=================\ngenerated_at: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\ngraph: exists=false bytes=0\ndoc_tree: exists=false nodes=0 bytes=0\n"
                       "search: exists=false records=0\n"),
            std::string::npos)
      << r.out;
  // The expected ending borrows the last word of the output itself. If the output ends in
  // `adapter_capabilities: 7`, the text after the last space is `7` and its newline, and the
  // suffix is rebuilt from that. So this pins the last line's label and that a single word follows
  // it, not the value.
  EXPECT_TRUE(r.out.ends_with("\nadapter_capabilities: " + r.out.substr(r.out.rfind(' ') + 1))) << r.out;
  EXPECT_FALSE(exists(".vellix"));

  // The JSON shows the default profile and stores nothing without --write.
  ProgramRun json = run({"quality-dashboard", "--format", "json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"profile\": {\n    \"profile\": \"default\""), std::string::npos) << json.out;
  EXPECT_FALSE(exists(".vellix"));

  // Without a snapshot the dashboard lands directly under .vellix/.
  ProgramRun written = run({"quality-dashboard", "--write"});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_TRUE(exists(".vellix/quality-dashboard.vx"));
}

// ---- A rebuilt workspace ------------------------------------------------------------------------

class RebuiltQualityE2e : public QualityE2e {
 protected:
  // Runs after the base constructor, so `dir_` is ready. It lays out a workspace with one member
  // crate whose library has three functions, but builds nothing: a test has to call `rebuild()`
  // before any command that needs the graph.
  RebuiltQualityE2e() {
    dir_.write("Cargo.toml", "[workspace]\nmembers = [\"crates/app\"]\nresolver = \"2\"\n");
    dir_.write("crates/app/Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\nedition = \"2021\"\n");
    write_lib(true);
  }
  // Rewrites the whole library file. Passing false after a rebuild with three functions and then
  // rebuilding again lowers the `Function` count by exactly one.
  void write_lib(bool with_third) const {
    std::string lib = "pub fn first() -> u32 { second() }\n\npub fn second() -> u32 { 2 }\n";
    if (with_third) lib += "\npub fn third() -> u32 { 3 }\n";
    dir_.write("crates/app/src/lib.rs", lib);
  }
  // An `ASSERT_` leaves only this helper, not the calling test, and needs a void return type.
  // Callers wrap the call in `ASSERT_NO_FATAL_FAILURE` so that a failed rebuild stops them too.
  void rebuild() const {
    ProgramRun r = run({"rebuild"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Returns a value, so it can only use `EXPECT_`. On failure the test is marked failed and goes
  // on with an empty baseline. In `**r` the first star opens the result and the second the
  // optional.
  gq::CommittedBaseline registry() const {
    auto r = vellix::manage::registry_io::read_managed_quality_baseline(root_);
    EXPECT_TRUE(r.ok() && r->has_value());
    return r.ok() && r->has_value() ? **r : gq::CommittedBaseline{};
  }
  // Follows the current pointer to the directory of the snapshot it names. A missing or unreadable
  // pointer gives an empty string, which the caller has to check before building paths from it.
  std::string active_snapshot() const {
    auto pointer = w::read_current_pointer(root_);
    EXPECT_TRUE(pointer.ok() && pointer.value().has_value());
    if (!pointer.ok() || !pointer.value()) return "";
    return w::snapshot_dir(root_, pointer.value()->snapshot_id);
  }
};

// The steps depend on each other and on their order: pass without a baseline, write one, pass
// against it, delete a function and fail, inspect the drop, accept it, pass again.
TEST_F(RebuiltQualityE2e, TheRatchetCatchesADeletedFunction) {
  ASSERT_NO_FATAL_FAILURE(rebuild());
  const std::string registry_path = path(".vellix/registries/quality-baseline.vx");

  // No baseline yet: only the structural gates run.
  ProgramRun first = run({"check-quality"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out.rfind("Vellix Quality Check\n======================\nGraph: ", 0), 0u) << first.out;
  // Before the registry exists the label is its absolute path. Once a managed baseline has been
  // read, the label becomes the workspace-relative path, as the next passing check shows.
  EXPECT_TRUE(first.out.ends_with("\nBaseline: " + registry_path + "\n\nOK: graph quality gates passed.\n"))
      << first.out;

  ProgramRun write = run({"check-quality", "--write-baseline"});
  EXPECT_EQ(write.status, 0) << write.err;
  EXPECT_EQ(write.out, "check-quality --write-baseline: created " + registry_path + "\n");
  const gq::CommittedBaseline accepted = registry();
  // `--write-baseline` without a path records the same origin and reason as a baseline reset, not
  // those of an accept.
  EXPECT_EQ(accepted.accepted_by, "reset");
  EXPECT_EQ(accepted.reason, "reset from current graph");
  // Stops the test here when the kind is missing, because `at` below would throw.
  ASSERT_TRUE(accepted.baseline.min_nodes_by_kind.contains("Function"));
  // The later expectations are derived from the stored count, so the test does not depend on the
  // exact number the analyzer finds. With 3 functions the failing check must say `actual 2,
  // expected at least 3`.
  const uint64_t functions = accepted.baseline.min_nodes_by_kind.at("Function");
  ASSERT_GE(functions, 3u);

  ProgramRun passing = run({"check-quality"});
  EXPECT_EQ(passing.status, 0) << passing.err;
  EXPECT_TRUE(
      passing.out.ends_with("\nBaseline: .vellix/registries/quality-baseline.vx\n\n"
                            "OK: graph quality gates passed.\n"))
      << passing.out;

  write_lib(false);
  ASSERT_NO_FATAL_FAILURE(rebuild());
  ProgramRun failing = run({"check-quality"});
  EXPECT_EQ(failing.status, 1) << failing.err;
  // The `(1)` pins `Function` as the one node kind that dropped. The match ends at the blank line
  // after it, so other sections may follow before the final `FAILED` line.
  EXPECT_NE(
      failing.out.find("\nBaseline: .vellix/registries/quality-baseline.vx\n\nNode kind drops (1):\n"
                       "  - Function: actual " +
                       std::to_string(functions - 1) + ", expected at least " + std::to_string(functions) + "\n\n"),
      std::string::npos)
      << failing.out;
  EXPECT_TRUE(failing.out.ends_with("\nFAILED: graph quality gates reported regressions.\n")) << failing.out;

  // `diff` reports the drop but still exits with 0; it is `check-quality` that turns a drop into a
  // failing status.
  ProgramRun diff = run({"quality-baseline", "diff"});
  EXPECT_EQ(diff.status, 0) << diff.err;
  EXPECT_NE(diff.out.find("  DROP Function: " + std::to_string(functions) + " -> " + std::to_string(functions - 1) +
                          " (-1)\n"),
            std::string::npos)
      << diff.out;

  ProgramRun status = run({"quality-baseline", "status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("  source: managed\n  accepted_by: reset\n  reason: reset from current graph\n"),
            std::string::npos)
      << status.out;
  // The two reports order the numbers differently. For a fall from 3 to 2, `diff` writes `3 -> 2
  // (-1)`, old before new, while `status` writes `2 < 3`, actual before minimum.
  EXPECT_NE(status.out.find("  - DROP Function " + std::to_string(functions - 1) + " < " + std::to_string(functions)),
            std::string::npos)
      << status.out;

  // Accepting the smaller graph arms the ratchet at the new counts.
  ProgramRun accept = run({"quality-baseline", "accept", "--reason", " removed third ", "--accepted-by", "ann"});
  EXPECT_EQ(accept.status, 0) << accept.err;
  EXPECT_EQ(accept.out, "quality-baseline accept: updated " + registry_path + "\n");
  // The reason is stored exactly as given, with its surrounding spaces.
  EXPECT_EQ(registry().reason, " removed third ");
  // The graph is the one that failed above; only the baseline has changed since.
  EXPECT_EQ(run({"check-quality"}).status, 0);
}

TEST_F(RebuiltQualityE2e, PlainBaselineFilesAndTheirRefusals) {
  ASSERT_NO_FATAL_FAILURE(rebuild());
  // Nothing has created `reports/` before, so the command has to make the parent directory itself.
  ProgramRun write = run({"check-quality", "--write-baseline", "--baseline", "reports/q.json"});
  EXPECT_EQ(write.status, 0) << write.err;
  EXPECT_EQ(write.out, "Quality baseline written to " + path("reports/q.json") + "\n");
  auto text = os::read_file(path("reports/q.json"), 1 << 20);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->rfind("{\n  \"min_nodes_by_kind\": {\n", 0), 0u) << *text;
  // `.vellix/` exists after the rebuild, so the test looks for the registries directory inside it
  // to show that a plain write leaves the registry alone.
  EXPECT_FALSE(exists(".vellix/registries"));

  ProgramRun check = run({"check-quality", "--baseline", "reports/q.json"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find("\nBaseline: " + path("reports/q.json") + "\n\nOK: "), std::string::npos) << check.out;

  // A missing plain file: no drop gates, labelled with the resolved path.
  ProgramRun missing = run({"check-quality", "--baseline", "none.json"});
  EXPECT_EQ(missing.status, 0) << missing.err;
  EXPECT_NE(missing.out.find("\nBaseline: " + path("none.json") + "\n"), std::string::npos) << missing.out;

  // The registry named any other way is a plain file that does not parse.
  ASSERT_EQ(run({"quality-baseline", "reset", "--from-current"}).status, 0);
  const std::string registry_path = path(".vellix/registries/quality-baseline.vx");
  for (const std::string& spelled : {registry_path, std::string("./.vellix/registries/quality-baseline.vx")}) {
    ProgramRun r = run({"check-quality", "--baseline", spelled});
    EXPECT_EQ(r.status, 2) << spelled;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("check-quality: failed to parse ", 0), 0u) << r.err;
  }

  // ... and a plain JSON write over it is refused, leaving the registry as it was.
  const std::string before = os::read_file(registry_path, 1 << 20).value_or("");
  ProgramRun over =
      run({"check-quality", "--write-baseline", "--baseline", "./.vellix/registries/quality-baseline.vx"});
  EXPECT_EQ(over.status, 2);
  EXPECT_EQ(over.out, "");
  EXPECT_EQ(over.err, "check-quality: refusing to write a plain JSON baseline over registry path " +
                          path("./.vellix/registries/quality-baseline.vx") + "\n");
  EXPECT_EQ(os::read_file(registry_path, 1 << 20).value_or(""), before);

  // A baseline that does not parse stops the check before any report.
  dir_.write("bad.json", R"({"min_nodes_by_kind": {"Function": -3}, "min_edges_by_kind": {}})");
  ProgramRun bad = run({"check-quality", "--baseline", "bad.json"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err.rfind("check-quality: failed to parse " + path("bad.json") + ": ", 0), 0u) << bad.err;
}

TEST_F(RebuiltQualityE2e, ImportAndTheLegacyDefaultLocation) {
  ASSERT_NO_FATAL_FAILURE(rebuild());
  // A minimum of 99 is far above what this small library holds, so the drop is certain whatever
  // the exact count is.
  dir_.write(".vellix/quality-baseline.json", R"({"min_nodes_by_kind": {"Function": 99}, "min_edges_by_kind": {}})");
  // The legacy default is canonical: its source label is shown and its drop fails the check.
  ProgramRun legacy = run({"check-quality", "--baseline", ".vellix\\quality-baseline.json"});
  EXPECT_EQ(legacy.status, 1);
  EXPECT_NE(legacy.out.find("\nBaseline: .vellix/quality-baseline.json\n\nNode kind drops (1):\n  - Function: actual "),
            std::string::npos)
      << legacy.out;

  ProgramRun dry = run({"quality-baseline", "import", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out.rfind("quality-baseline import: would create " + path(".vellix/registries/quality-baseline.vx"), 0),
            0u)
      << dry.out;
  // The dry run names the registry path it would create, but must not create the file.
  EXPECT_FALSE(exists(".vellix/registries/quality-baseline.vx"));

  ProgramRun imported = run({"quality-baseline", "import"});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(registry().accepted_by, "import");
  // Importing the same content twice is harmless and reported as `unchanged`. It also shows that
  // the first import left the legacy file in place, since without it this run would end in the
  // missing-baseline error.
  ProgramRun again = run({"quality-baseline", "import"});
  EXPECT_EQ(again.out, "quality-baseline import: unchanged " + path(".vellix/registries/quality-baseline.vx") + "\n");

  ProgramRun overview = run({"manage", "status"});
  EXPECT_EQ(overview.status, 0) << overview.err;
  EXPECT_NE(
      overview.out.find("  quality-baseline     1 record(s)  [managed (.vellix/registries/quality-baseline.vx)]\n"),
      std::string::npos)
      << overview.out;
}

// Rewriting an artifact inside an active snapshot must also update the digest the snapshot's
// manifest holds for it, or the record would describe bytes that are gone.
TEST_F(RebuiltQualityE2e, DashboardWriteKeepsTheSnapshotRecordTrue) {
  ASSERT_NO_FATAL_FAILURE(rebuild());
  const std::string snapshot = active_snapshot();
  ASSERT_FALSE(snapshot.empty());
  const std::string file = snapshot + "/quality-dashboard.vx";
  // The rebuild has already stored a dashboard in the snapshot; its bytes are kept to compare with
  // the rewritten ones.
  const std::string rebuilt = os::read_file(file, 1 << 24).value_or("");

  ProgramRun r = run({"quality-dashboard", "--write", "--format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\n  \"schema_version\": 1,\n  \"generated_at\": ", 0), 0u) << r.out;
  // With an active snapshot the dashboard goes into that snapshot, not directly under `.vellix/`
  // as in a workspace that was never rebuilt.
  EXPECT_FALSE(exists(".vellix/quality-dashboard.vx"));
  const std::string bytes = os::read_file(file, 1 << 24).value_or("");
  // Shows that the file was really rewritten. Otherwise the digest check below would also pass on
  // the untouched artifact and its original record.
  EXPECT_NE(bytes, rebuilt);
  auto record = vellix::vxb::read_snapshot_manifest_artifact(snapshot + "/manifest.vx");
  ASSERT_TRUE(record.ok());
  ASSERT_TRUE(record->artifacts.contains("quality_dashboard"));
  EXPECT_EQ(record->artifacts.at("quality_dashboard").sha256, w::sha256_hex(bytes));

  ProgramRun text = run({"quality-dashboard"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("\ngraph: exists=true bytes="), std::string::npos) << text.out;

  // A snapshot record that cannot be read stops the write before the artifact changes.
  ASSERT_TRUE(os::write_atomic(snapshot + "/manifest.vx", "garbage").ok());
  ProgramRun broken = run({"quality-dashboard", "--write"});
  EXPECT_EQ(broken.status, 2);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err.rfind("quality-dashboard: ", 0), 0u) << broken.err;
  // Compared with the bytes of the successful write above, not with those of the rebuild.
  EXPECT_EQ(os::read_file(file, 1 << 24).value_or(""), bytes);
}

}  // namespace quality_e2e_test
