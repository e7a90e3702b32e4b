// The built `vellix` program's guard commands on small workspaces: `check-no-internal-json`,
// `contract-check`, `coverage` and `check-ast-field-usage`, with exact output and exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/walk.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/artifact_paths.hpp"

namespace guards_e2e_test {

using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

// Format errors go to standard error with exit status 2, unlike failed checks and loading errors,
// which give 1.
const std::string kFormatError = "Error: unknown output format `yaml`\nValid formats: text, json\n";

// Owns a temporary directory and runs the program on it. Tests write their files first and call
// rebuild before a command that needs a graph; commands that read only vellix.toml, or fail before
// loading, work without it.
class Workspace {
 public:
  // Reports contain resolved paths, and a temporary directory can lie behind a symbolic link.
  // Comparing with the unresolved path would then fail, so root_ holds the canonical one and falls
  // back to the plain path if it cannot be resolved.
  Workspace() { root_ = vellix::os::canonicalize(dir_.path()).value_or(dir_.path()); }
  const std::string& root() const { return root_; }
  void write(const std::string& rel, const std::string& text) const { dir_.write(rel, text); }
  // The files of a directory below tests/fixtures/, copied into the workspace.
  void copy_fixture(const std::string& fixture) const {
    const std::string from = std::string(VELLIX_FIXTURES_DIR) + "/" + fixture;
    for (const vellix::os::WalkedFile& f : vellix::os::walk_files(from)) {
      auto bytes = vellix::os::read_file(f.path, size_t{1} << 20);
      // A failure leaves copy_fixture at once but not the calling test, which goes on with the
      // files copied so far.
      ASSERT_TRUE(bytes.ok()) << f.path;
      // Writing under the relative name keeps the directory layout, which the expected reports
      // repeat in their paths.
      write(f.rel, *bytes);
    }
  }
  // `vellix rebuild`, then the graph it activated.
  vellix::graph::EntityGraph rebuild() const {
    const ProgramRun run = vellix({"rebuild"});
    // The function returns a value, so the ASSERT macros cannot be used here. A failed rebuild is
    // recorded and the load is still tried.
    EXPECT_EQ(run.status, 0) << run.err;
    auto graph = vellix::graph::EntityGraph::load_from_artifact(
        vellix::artifact_paths::resolve_artifact_path(root_, vellix::artifact_paths::ArtifactFile::Graph));
    EXPECT_TRUE(graph.ok());
    // After a failed load the caller gets an empty graph, and value() is not called on an error.
    // The test is already marked as failed by then.
    return graph.ok() ? std::move(graph).value() : vellix::graph::EntityGraph{};
  }
  // The method has the same name as the namespace. This works because a name in front of :: is
  // looked up among namespaces and types only, so vellix::testing still means the namespace while
  // a plain vellix(...) in this class is the method.
  ProgramRun vellix(const std::vector<std::string>& words) const { return vellix::testing::run_vellix(words, root_); }

 private:
  TempDir dir_;
  std::string root_;
};

// Having nothing to scan is a notice on standard output with exit status 0, not an error.
const std::string kSkipped =
    "check-no-internal-json: skipped; no [validators.no_internal_json].scanned_paths configured in vellix.toml.\n";

TEST(CheckNoInternalJson, SkippedWithoutConfiguration) {
  const Workspace ws;
  const ProgramRun none = ws.vellix({"check-no-internal-json"});
  EXPECT_EQ(none.out, kSkipped);
  EXPECT_EQ(none.err, "");
  EXPECT_EQ(none.status, 0);
  // Not an array, and only blank or non-text entries: skipped as well.
  ws.write("vellix.toml", "[validators.no_internal_json]\nscanned_paths = \"src\"\n");
  EXPECT_EQ(ws.vellix({"check-no-internal-json"}).out, kSkipped);
  // The blank string and the number are both dropped, which leaves no path, so the result is the
  // same as with no configuration.
  ws.write("vellix.toml", "[validators.no_internal_json]\nscanned_paths = [\" \", 7]\n");
  EXPECT_EQ(ws.vellix({"check-no-internal-json"}).out, kSkipped);
}

TEST(CheckNoInternalJson, FindingsOutsideTestRegions) {
  const Workspace ws;
  // The path `nope` does not exist. It causes no error and is still counted in the `Scanned: 2
  // path(s)` line below.
  ws.write("vellix.toml", "[validators.no_internal_json]\nscanned_paths = [\"src\", \"nope\"]\n");
  const std::string tests =
      "#[cfg(test)]\n"
      "mod tests {\n"
      "    fn t() { let _ = serde_json::to_string(&1); }\n"
      "}\n";
  ws.write("src/a.rs", "let s = serde_json::to_string(&v);\n" + tests);
  const ProgramRun found = ws.vellix({"check-no-internal-json"});
  EXPECT_EQ(found.out, "");
  // The whole report goes to standard error, and standard output stays empty.
  EXPECT_EQ(found.err, "check-no-internal-json: found 1 forbidden serde_json call site(s):\n\n  " + ws.root() +
                           "/src/a.rs:1: [serde_json::to_string]\n"
                           "    let s = serde_json::to_string(&v);\n\n"
                           "These files are inside configured scan paths and are not in\n"
                           "[validators.no_internal_json].boundary_files. Remove the JSON call\n"
                           "or add a reviewed boundary-file exception in vellix.toml.\n"
                           "internal serde_json usage detected; see report above\n");
  EXPECT_EQ(found.status, 1);

  // Now the test module comes first and ordinary code follows it. The one call left is in the test
  // module, so the same command must succeed.
  ws.write("src/a.rs", tests + "fn after() {}\n");
  const ProgramRun clean = ws.vellix({"check-no-internal-json"});
  EXPECT_EQ(clean.out, "check-no-internal-json: no forbidden serde_json call sites found.\n\tScanned: 2 path(s).\n");
  EXPECT_EQ(clean.err, "");
  EXPECT_EQ(clean.status, 0);
}

TEST(CheckNoInternalJson, ScanPathsStayInsideTheWorkspace) {
  const Workspace ws;
  // Both entries point outside the root. The command is expected to accept them without an error,
  // report no findings and still count them as two paths.
  ws.write("vellix.toml", "[validators.no_internal_json]\nscanned_paths = [\"/etc\", \"..\"]\n");
  const ProgramRun run = ws.vellix({"check-no-internal-json"});
  EXPECT_EQ(run.out, "check-no-internal-json: no forbidden serde_json call sites found.\n\tScanned: 2 path(s).\n");
  EXPECT_EQ(run.status, 0);
}

TEST(CheckNoInternalJson, ConfigurationErrors) {
  const Workspace ws;
  ws.write("vellix.toml", "[validators.no_internal_json\n");
  const ProgramRun broken = ws.vellix({"check-no-internal-json"});
  EXPECT_EQ(broken.out, "");
  // Only the start is compared, since the rest is the parser's own description of the error.
  EXPECT_TRUE(broken.err.starts_with("failed to parse " + ws.root() + "/vellix.toml: TOML parse error")) << broken.err;
  EXPECT_EQ(broken.status, 1);
  // mkfifo fails if the name already exists, so the broken file has to go first.
  ASSERT_TRUE(vellix::os::remove_file(ws.root() + "/vellix.toml").ok());
  // Opening a FIFO for reading normally blocks until a writer appears, and here none ever does.
  // The command must report a read failure instead of hanging. Mode 0600 lets the owner read it,
  // so missing permission is not the reason for the failure.
  ASSERT_EQ(::mkfifo((ws.root() + "/vellix.toml").c_str(), 0600), 0);
  const ProgramRun fifo = ws.vellix({"check-no-internal-json"});
  EXPECT_TRUE(fifo.err.starts_with("failed to read " + ws.root() + "/vellix.toml: ")) << fifo.err;
  EXPECT_EQ(fifo.status, 1);
}

// The version 4 and the count of 9 contracts appear again in the JSON checks below, so a new
// contract or schema version changes both places.
const std::string kContractText =
    "Contract Check\n"
    "==============\n"
    "clean: true\n"
    "artifact_schema_version: 4\n"
    "supported_graph_schema_versions: [1, 2, 4]\n"
    "contracts: 9\n"
    "findings: none\n";

TEST(ContractCheck, TextJsonAndFormatErrors) {
  const Workspace ws;
  // With no findings, --strict must change neither the text nor the status. The element types are
  // spelled out because nested plain braces give the loop no type to deduce. No graph is built
  // first, so the command has to work without one.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"contract-check"}, std::vector<std::string>{"contract-check", "--strict"}}) {
    const ProgramRun run = ws.vellix(words);
    EXPECT_EQ(run.out, kContractText);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
  const ProgramRun upper = ws.vellix({"contract-check", "--format", "Text"});
  EXPECT_EQ(upper.out, "");
  EXPECT_EQ(upper.err, "Error: unknown output format `Text`\nValid formats: text, json\n");
  EXPECT_EQ(upper.status, 2);

  const ProgramRun json = ws.vellix({"contract-check", "--format", "json", "--strict"});
  EXPECT_EQ(json.status, 0);
  // The JSON is checked at its start, at its end and by the number of its rows, which leaves the
  // wording of the single contracts free to change.
  EXPECT_TRUE(
      json.out.starts_with("{\n  \"schema_version\": 1,\n  \"strict\": true,\n  \"clean\": true,\n"
                           "  \"artifact_schema_version\": 4,\n"))
      << json.out;
  EXPECT_TRUE(json.out.ends_with("  \"findings\": []\n}\n")) << json.out;
  std::size_t rows = 0;
  // Counts the quoted key, one per contract row. Starting again at at + 1 moves past the match
  // just found, or the loop would never end.
  for (std::size_t at = json.out.find("\"surface\""); at != std::string::npos;
       at = json.out.find("\"surface\"", at + 1))
    ++rows;
  EXPECT_EQ(rows, 9u);
}

// Both arguments bring their own final newline; the one added between them makes the blank line
// after the counts.
std::string coverage_text(const std::string& counts, const std::string& sections) {
  return "Spec Coverage Report\n====================\n\n" + counts + "\n" + sections;
}

TEST(Coverage, EmptyWorkspace) {
  const Workspace ws;
  // `coverage` reads the graph, so even an empty workspace must be rebuilt first.
  ws.rebuild();
  const ProgramRun run = ws.vellix({"coverage"});
  EXPECT_EQ(run.out, coverage_text("Anchors declared : 0\nReferences in tests: 0\nUncovered        : 0\n"
                                   "Orphaned         : 0\n",
                                   "All declared spec IDs are covered by tests.\n"));
  EXPECT_EQ(run.status, 0);
  const ProgramRun json = ws.vellix({"coverage", "--format", "json"});
  EXPECT_TRUE(json.out.starts_with("{\n  \"kind\": \"spec\",\n  \"clean\": true,\n")) << json.out;
  EXPECT_TRUE(json.out.ends_with("  \"orphaned\": [],\n  \"uncovered\": []\n}\n")) << json.out;
  EXPECT_EQ(json.status, 0);
}

TEST(Coverage, UncoveredFailsOnlyWhenStrict) {
  const Workspace ws;
  // The anchor is on the third line of the file, after the heading and a blank line, which gives
  // the `:3` in the report.
  ws.write("design/feature-registry/technical-spec/req.md", "# Requirements\n\n<a id=\"REQ-001\"/> Counts add up.\n");
  ws.rebuild();
  const std::string text =
      coverage_text("Anchors declared : 1\nReferences in tests: 0\nUncovered        : 1\nOrphaned         : 0\n",
                    "Uncovered spec IDs (no test references):\n"
                    "  REQ-001  (design/feature-registry/technical-spec/req.md:3)\n\n");
  const ProgramRun plain = ws.vellix({"coverage"});
  EXPECT_EQ(plain.out, text);
  EXPECT_EQ(plain.status, 0);
  const ProgramRun strict = ws.vellix({"coverage", "--strict"});
  EXPECT_EQ(strict.out, text);
  // --strict changes the exit status alone; the text is the same as without it.
  EXPECT_EQ(strict.status, 1);
  const ProgramRun json = ws.vellix({"coverage", "--format", "json"});
  // The JSON says that the result is not clean while the exit status stays 0, so a script that
  // does not pass --strict has to read this field.
  EXPECT_NE(json.out.find("\"clean\": false"), std::string::npos);
  EXPECT_EQ(json.status, 0);
}

// An orphaned reference fails with and without --strict, unlike an uncovered anchor. The test tags
// REQ-999 and no document declares it: one reference, no anchor, one orphan.
TEST(Coverage, OrphanedTagFails) {
  const Workspace ws;
  ws.write("Cargo.toml", "[package]\nname = \"app\"\n");
  ws.write("src/lib.rs", "#[cfg(test)]\nmod tests {\n    #[test]\n    #[spec(\"REQ-999\")]\n    fn tagged() {}\n}\n");
  const vellix::graph::EntityGraph graph = ws.rebuild();
  const vellix::graph::model::Entity* test = nullptr;
  // The id, path and line of the tagged test are taken from the rebuilt graph, so the expected
  // text does not depend on how ids are formed. One function carries a tag, so at most one entity
  // should match.
  for (const vellix::graph::model::Entity& e : graph.entities())
    if (!e.spec_ids.empty()) test = &e;
  // Stops the test here if the tag was not picked up, since the pointer is dereferenced below.
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(test->kind, vellix::graph::model::EntityKind::TestFunction);
  const std::string line =
      "  REQ-999  via " + test->id + "  (" + test->file_path + ":" + std::to_string(test->line) + ")\n";
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"coverage"}, std::vector<std::string>{"coverage", "--strict"}}) {
    const ProgramRun run = ws.vellix(words);
    EXPECT_EQ(run.out, coverage_text("Anchors declared : 0\nReferences in tests: 1\nUncovered        : 0\n"
                                     "Orphaned         : 1\n",
                                     "Orphaned spec references (no matching anchor):\n" + line + "\n"));
    EXPECT_EQ(run.status, 1);
  }
}

TEST(Coverage, KindAndFormatChecks) {
  const Workspace ws;
  // No rebuild has been run, so this error must come before the graph is loaded.
  const ProgramRun kind = ws.vellix({"coverage", "--kind", "invariant"});
  EXPECT_EQ(kind.out, "");
  EXPECT_EQ(
      kind.err,
      "coverage: unknown kind `invariant` \u2014 currently only `spec` is supported. `invariant` ships with item 5 "
      "of the AI guardrail plan.\n");
  EXPECT_EQ(kind.status, 2);
  const ProgramRun both = ws.vellix({"coverage", "--kind", "invariant", "--format", "yaml"});
  // With both values wrong, only the format is reported, so it is checked before the kind.
  EXPECT_EQ(both.err, kFormatError);
  EXPECT_EQ(both.status, 2);
  // A relative graph path is read below the workspace, and its absence is the loader's failure.
  const ProgramRun missing = ws.vellix({"coverage", "--graph", "elsewhere/graph.vx"});
  // The message names the full path below the root, and only the part before the system's reason
  // is compared.
  EXPECT_TRUE(missing.err.starts_with("Error loading graph from " + ws.root() + "/elsewhere/graph.vx: "))
      << missing.err;
  EXPECT_EQ(missing.status, 1);
}

TEST(CheckAstFieldUsage, UnreadFieldOfTheFixture) {
  const Workspace ws;
  // The fixture has to be in place before the rebuild, because the check works on the graph built
  // from it.
  ws.copy_fixture("guards/stmt_fields");
  ws.rebuild();
  const ProgramRun run = ws.vellix({"check-ast-field-usage"});
  // The line numbers and the field name come from the fixture's sources, so moving a line there
  // changes this text. One struct is inspected and one is reported, for the field where_clause.
  EXPECT_EQ(run.out,
            "AST Field Usage Check\n"
            "=====================\n"
            "\n"
            "1 statement struct(s) have parser fields that the executor drops:\n"
            "\n"
            "  SelectStmt \u2014 handler execute_select @ crates/qdb-query/src/executor/select.rs:5\n"
            "    parser struct @ crates/qdb-query/src/parser/ast.rs:5\n"
            "    unread fields: where_clause\n"
            "    fix: read the field in the handler, or annotate it with\n"
            "         `/// @ast-unused(reason)` on the AST field definition.\n"
            "\n"
            "Summary: 1 finding(s), 1 struct(s) inspected, 0 handler(s) over-approximated.\n");
  EXPECT_EQ(run.status, 1);
}

TEST(CheckAstFieldUsage, NothingDispatched) {
  const Workspace ws;
  ws.rebuild();
  const ProgramRun run = ws.vellix({"check-ast-field-usage"});
  // With no statement struct to inspect, the check passes and counts 0 instead of failing.
  EXPECT_EQ(run.out,
            "AST Field Usage Check\n=====================\n\n"
            "OK \u2014 all 0 dispatched statement structs have their parsed fields read.\n");
  EXPECT_EQ(run.status, 0);
  // An absolute --graph path is used as given and not placed below the workspace.
  const ProgramRun missing = ws.vellix({"check-ast-field-usage", "--graph", "/nonexistent/graph.vx"});
  EXPECT_EQ(missing.err,
            "Error loading graph from /nonexistent/graph.vx: No such file or directory\n"
            "Run `vellix rebuild` first to generate the graph.\n");
  EXPECT_EQ(missing.status, 1);
}

}  // namespace guards_e2e_test
