// The built `vellix` program's `invariants` and `check-invariants` commands on small workspaces:
// exact output, exit statuses, dry runs, the legacy sources and the JSON of the gate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace invariants_e2e_test {

using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

// The exact error text for `yaml`. The lists of valid formats are the same for these commands, and
// a test below shows that the names are case-sensitive.
const std::string kFormatError = "Error: unknown output format `yaml`\nValid formats: text, json\n";
// This message names the registry relative to the workspace, while the messages about a created or
// updated registry give the full path that registry() returns.
const std::string kNoRegistry = "Error: no managed registry at .vellix/registries/invariants.vx\n";

// A temporary workspace with the paths, files and program runs the tests share. Runs on one object
// build on each other, because the registry stays on disk between them.
class Workspace {
 public:
  // Expected messages contain the full registry path, so the root is resolved first; a temporary
  // directory reached through a symbolic link could otherwise be printed differently. If that
  // fails, the path is used as it is.
  Workspace() { root_ = vellix::os::canonicalize(dir_.path()).value_or(dir_.path()); }
  const std::string& root() const { return root_; }
  std::string registry() const { return root_ + "/.vellix/registries/invariants.vx"; }
  // An empty optional means that the file could not be read, which the tests use as the sign that
  // no registry was written. Comparing whole contents also catches a rewrite that changes any
  // byte.
  std::optional<std::string> registry_bytes() const {
    auto b = vellix::os::read_file(registry(), size_t{1} << 24);
    if (!b.ok()) return std::nullopt;
    return std::move(b).value();
  }
  void write(const std::string& rel, const std::string& text) const { dir_.write(rel, text); }
  ProgramRun vellix(const std::vector<std::string>& words) const { return vellix::testing::run_vellix(words, root_); }
  // A graph artifact at the default place holding the given test functions.
  void write_graph(const std::vector<std::string>& tests) const {
    namespace g = vellix::graph;
    g::EntityGraph graph;
    // The test's name becomes the entity's id, which is what the `tests` substrings of an
    // invariant are matched against. The file path is the same for all and plays no part in the
    // expected results.
    for (const std::string& t : tests) {
      g::model::Entity e;
      e.id = t;
      e.kind = g::model::EntityKind::TestFunction;
      e.file_path = "crates/a/src/lib.rs";
      // In a helper, a failed ASSERT returns from the helper only. The calling test goes on with
      // the failure recorded, possibly without a graph.
      ASSERT_TRUE(graph.add_node(e).ok());
    }
    ASSERT_TRUE(vellix::os::create_dirs(root_ + "/.vellix").ok());
    // The artifact always goes to the same path, so a later call replaces the earlier set of tests
    // and does not add to it.
    ASSERT_TRUE(vellix::vxb::write_graph_snapshot_artifact(root_ + "/.vellix/graph.vx", graph.to_snapshot()).ok());
  }

 private:
  TempDir dir_;
  std::string root_;
};

TEST(InvariantsCommand, LifecycleInAnEmptyWorkspace) {
  const Workspace ws;
  // The first invariant in an empty workspace gets number 001, and adding it creates the registry.
  // The steps below depend on this entry.
  const ProgramRun add = ws.vellix({"invariants", "add", "--statement", "Counts never go negative"});
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.out, "Invariant VX-INV-001\ninvariants add: created " + ws.registry() + "\n");
  const ProgramRun list = ws.vellix({"invariants", "list"});
  EXPECT_EQ(list.out, "VX-INV-001  [active]  Counts never go negative\n");
  EXPECT_EQ(list.status, 0);

  const ProgramRun dep = ws.vellix({"invariants", "deprecate", "VX-INV-001"});
  EXPECT_EQ(dep.out, "invariants deprecate: updated " + ws.registry() + "\n");
  // Repeating the change is not an error: the status stays 0 and the message says unchanged
  // instead of updated.
  const ProgramRun again = ws.vellix({"invariants", "deprecate", "VX-INV-001"});
  EXPECT_EQ(again.out, "invariants deprecate: unchanged " + ws.registry() + "\n");
  EXPECT_EQ(again.status, 0);

  const ProgramRun unknown = ws.vellix({"invariants", "deprecate", "VX-INV-009"});
  EXPECT_EQ(unknown.err, "Error: invariant `VX-INV-009` not found\n");
  EXPECT_EQ(unknown.status, 2);
  // A statement of spaces alone counts as empty.
  const ProgramRun blank = ws.vellix({"invariants", "add", "--statement", "  "});
  EXPECT_EQ(blank.err, "Error: invariant statement cannot be empty\n");
  EXPECT_EQ(blank.status, 2);
  const ProgramRun upper = ws.vellix({"invariants", "list", "--format", "JSON"});
  EXPECT_EQ(upper.err, "Error: unknown output format `JSON`\nValid formats: text, json\n");
  EXPECT_EQ(upper.status, 2);

  // A deprecated invariant stays in the registry and is still listed, with its new status.
  const ProgramRun json = ws.vellix({"invariants", "list", "--format", "json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_NE(json.out.find("\"status\": \"deprecated\""), std::string::npos) << json.out;
  EXPECT_EQ(json.out.front(), '[');

  // The file is never created in this workspace, and the invariant is already deprecated. The site
  // is recorded all the same, since finding stale paths is left to the check.
  const ProgramRun site = ws.vellix({"invariants", "site", "VX-INV-001", "--path", "crates/a/src/lib.rs"});
  EXPECT_EQ(site.out, "invariants site: updated " + ws.registry() + "\n") << site.err;
}

TEST(InvariantsCommand, WithoutARegistry) {
  const Workspace ws;
  // Listing treats a missing registry as an empty one, while the verbs below, which need an
  // existing entry, fail with status 2.
  EXPECT_EQ(ws.vellix({"invariants", "list"}).out, "No invariants.\n");
  EXPECT_EQ(ws.vellix({"invariants", "list", "--format", "json"}).out, "[]\n");
  // The first element spells out its type so that the braced list can be deduced as a list of
  // string vectors; the others then convert to it.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"invariants", "update", "VX-INV-001", "--owner", "x"},
        {"invariants", "remove", "VX-INV-001"},
        {"invariants", "link", "VX-INV-001", "--site", "a.rs"}}) {
    const ProgramRun run = ws.vellix(words);
    EXPECT_EQ(run.err, kNoRegistry) << words[1];
    EXPECT_EQ(run.status, 2);
  }
  const ProgramRun import = ws.vellix({"invariants", "import"});
  EXPECT_EQ(import.err, "Error: no legacy invariants found at design/invariants.toml\n");
  EXPECT_EQ(import.status, 2);
  // None of the failed commands may leave an empty registry behind.
  EXPECT_FALSE(ws.registry_bytes().has_value());
}

TEST(InvariantsCommand, DryRunsPrintThePlanAndWriteNothing) {
  const Workspace ws;
  // With no registry yet, the plan speaks of creating one. Once the real add below has run, the
  // same verb says "would update".
  const ProgramRun planned = ws.vellix({"invariants", "add", "--statement", "s", "--dry-run"});
  EXPECT_EQ(planned.status, 0) << planned.err;
  EXPECT_TRUE(planned.out.starts_with("Invariant VX-INV-001\ninvariants add: would create " + ws.registry()))
      << planned.out;
  EXPECT_FALSE(ws.registry_bytes().has_value());

  ASSERT_EQ(ws.vellix({"invariants", "add", "--statement", "s"}).status, 0);
  // These bytes are the reference for the whole loop. As no dry run writes, each verb finds the
  // same VX-INV-001, and the order of the list does not matter.
  const auto before = ws.registry_bytes();
  const std::vector<std::vector<std::string>> verbs = {
      {"invariants", "add", "--statement", "t", "--dry-run"},
      {"invariants", "link", "VX-INV-001", "--site", "a.rs", "--dry-run"},
      {"invariants", "test", "VX-INV-001", "--name", "parse", "--dry-run"},
      {"invariants", "update", "VX-INV-001", "--statement", "u", "--dry-run"},
      {"invariants", "deprecate", "VX-INV-001", "--dry-run"},
      {"invariants", "remove", "VX-INV-001", "--dry-run"},
  };
  for (const auto& words : verbs) {
    const ProgramRun run = ws.vellix(words);
    EXPECT_EQ(run.status, 0) << words[1] << run.err;
    EXPECT_NE(run.out.find(": would update " + ws.registry()), std::string::npos) << run.out;
    // An indented hunk header shows that the plan includes a diff and not just the summary line.
    EXPECT_NE(run.out.find("\n  @@ "), std::string::npos) << words[1] << ": no diff\n" << run.out;
    EXPECT_EQ(ws.registry_bytes(), before) << words[1];
  }
}

TEST(InvariantsCommand, ImportFromTheLegacySources) {
  const Workspace ws;
  // The file at the workspace root is accepted as a legacy source too, although the message for a
  // failed import names only design/invariants.toml.
  ws.write("vellix.invariants.toml",
           "[[invariant]]\nid = 'VX-INV-001'\nstatement = 's'\nstatus = 'active'\ncreated_at = 'c'\n");
  const ProgramRun import = ws.vellix({"invariants", "import"});
  EXPECT_EQ(import.out, "invariants import: created " + ws.registry() + "\n");
  EXPECT_EQ(import.err, "");
  // A path given as an argument is ignored with a note on the error stream. The import still runs,
  // finds the same content and reports the registry as unchanged.
  const ProgramRun other = ws.vellix({"invariants", "import", "x.toml"});
  EXPECT_EQ(other.err,
            "note: FP1 imports from the canonical legacy path `design/invariants.toml`; ignoring `x.toml`\n");
  EXPECT_EQ(other.out, "invariants import: unchanged " + ws.registry() + "\n");
  // With --from-call-sites the same argument gives no note.
  const ProgramRun sites = ws.vellix({"invariants", "import", "--from-call-sites", "x.toml"});
  EXPECT_EQ(sites.err, "");
  EXPECT_EQ(sites.status, 0);

  // A second workspace keeps the unreadable registry apart from the imported one.
  const Workspace broken;
  broken.write(".vellix/registries/invariants.vx", "junk");
  const ProgramRun read = broken.vellix({"invariants", "link", "VX-INV-001", "--site", "a"});
  EXPECT_EQ(read.status, 2);
  EXPECT_TRUE(read.err.starts_with("Error: ")) << read.err;
  // A registry that cannot be read must be left as it is; starting over with an empty one would
  // destroy what it held.
  EXPECT_EQ(broken.registry_bytes(), "junk");
  // The check verb reports the unreadable registry as a failed check, status 1, where link stops
  // with an error, status 2.
  EXPECT_EQ(broken.vellix({"invariants", "check"}).status, 1);
}

TEST(InvariantsCommand, CheckVerb) {
  const Workspace ws;
  // Without a registry there is nothing to check, which counts as success.
  const ProgramRun skipped = ws.vellix({"invariants", "check"});
  EXPECT_EQ(skipped.status, 0);
  // Adding accepts a site path that does not exist; the check that follows is what reports it as
  // stale.
  ASSERT_EQ(ws.vellix({"invariants", "add", "--statement", "s", "--site", "gone.rs"}).status, 0);
  const ProgramRun failed = ws.vellix({"invariants", "check"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("VX-INV-001: stale site path `gone.rs`"), std::string::npos) << failed.out;
  // A wrong format gives status 2 even though the check itself would fail with 1, so callers can
  // tell misuse from findings.
  const ProgramRun xml = ws.vellix({"invariants", "check", "--format", "xml"});
  EXPECT_EQ(xml.status, 2);
  EXPECT_EQ(xml.out, "");
}

// The last member of the gate's JSON when there are findings. The text has no comma at its end and
// stops before the closing brace of the whole object, which the tests append; a clean result has
// no such block.
const std::string kBlock =
    "  \"remediation_block\": {\n"
    "    \"rule\": \"invariant_issue\",\n"
    "    \"likely_files\": [\n"
    "      \".vellix/registries/invariants.vx\"\n"
    "    ],\n"
    "    \"example_fix\": \"Edit the managed invariants registry (`vellix invariants ...`) or fix the "
    "instrumentation/test, then rerun\",\n"
    "    \"rerun_command\": \"vellix --workspace . check-invariants --format json\",\n"
    "    \"confidence\": \"high\"\n"
    "  }\n";

TEST(CheckInvariantsCommand, RegistrySource) {
  const Workspace ws;
  const ProgramRun none = ws.vellix({"check-invariants"});
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.out.find("\nSKIPPED: skipped: no registry configured"), std::string::npos) << none.out;
  // A skipped check is reported as clean, with an empty list and no remediation block.
  const ProgramRun none_json = ws.vellix({"check-invariants", "--format", "json"});
  EXPECT_EQ(none_json.out, "{\n  \"surface\": \"invariants\",\n  \"clean\": true,\n  \"findings\": []\n}\n");

  // The file exists but is empty, so the site path is not stale and the missing call is the single
  // finding.
  ws.write("crates/a/src/lib.rs", "");
  ASSERT_EQ(ws.vellix({"invariants", "add", "--statement", "s", "--site", "crates/a/src/lib.rs"}).status, 0);
  EXPECT_EQ(ws.vellix({"check-invariants"}).status, 1);
  const ProgramRun json = ws.vellix({"check-invariants", "--format", "json"});
  EXPECT_EQ(json.status, 1);
  // The quotes inside the finding are escaped in the JSON, while the dash is printed as it is and
  // not as an escape sequence.
  EXPECT_EQ(json.out,
            "{\n  \"surface\": \"invariants\",\n  \"clean\": false,\n  \"findings\": [\n"
            "    \"VX-INV-001: uninstrumented \u2014 no `debug_assert_invariant!(\\\"VX-INV-001\\\", ...)` call "
            "site\"\n  ],\n" +
                kBlock + "}\n");

  const ProgramRun yaml = ws.vellix({"check-invariants", "--format", "yaml"});
  EXPECT_EQ(yaml.err, kFormatError);
  EXPECT_EQ(yaml.status, 2);
  EXPECT_EQ(yaml.out, "");
}

TEST(CheckInvariantsCommand, DesignFileSource) {
  const Workspace ws;
  // With this design file the command gives the longer report and needs the graph for the names of
  // tests. The invariant counts as tested when a name contains `counts`.
  ws.write("design/invariants.toml",
           "[[invariant]]\nid = 'VX-INV-001'\nstatement = 'Counts stay positive'\nsites = ['crates/a/src/lib.rs']\n"
           "tests = ['counts']\n");
  ws.write("crates/a/src/lib.rs", "debug_assert_invariant!(\"VX-INV-001\", x);\n");
  // The missing graph stops the command with status 1 and an empty output. The registry test above
  // needed no graph at all.
  const ProgramRun no_graph = ws.vellix({"check-invariants"});
  EXPECT_EQ(no_graph.status, 1);
  EXPECT_EQ(no_graph.out, "");
  EXPECT_NE(no_graph.err.find("Run `vellix rebuild` first to generate the graph."), std::string::npos);

  // The name contains the substring `counts`, and lib.rs has the matching call, so the one
  // invariant is both tested and instrumented.
  ws.write_graph({"a::tests::counts_hold"});
  const ProgramRun clean = ws.vellix({"check-invariants"});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.out,
            "Invariants Report\n=================\n\nRegistered  : 1\nCall sites  : 1\n"
            "Uninstrumented: 0\nUntested    : 0\nOrphaned    : 0\n\n"
            "All registered invariants are instrumented and tested.\n");

  ws.write("crates/a/src/more.rs", "\ndebug_assert_invariant!(\"VX-INV-007\", y);\n");
  const ProgramRun orphan = ws.vellix({"check-invariants"});
  EXPECT_EQ(orphan.status, 1);
  EXPECT_EQ(orphan.out,
            "Invariants Report\n=================\n\nRegistered  : 1\nCall sites  : 2\n"
            "Uninstrumented: 0\nUntested    : 0\nOrphaned    : 1\n\n"
            "Orphaned call sites (ID not in registry):\n  VX-INV-007  (crates/a/src/more.rs:2)\n\n");

  // The new graph replaces the old one, and its only test name does not contain `counts`. The
  // orphaned call is still there, so both kinds of finding appear together.
  ws.write_graph({"a::tests::other"});
  const ProgramRun both = ws.vellix({"check-invariants"});
  // Ending the match at "Orphaned" also fixes the order of the sections: untested invariants
  // first, then orphaned calls.
  EXPECT_NE(both.out.find("Untested invariants (no test name matches `tests` substrings):\n"
                          "  VX-INV-001  \u2014 Counts stay positive\n\nOrphaned"),
            std::string::npos)
      << both.out;
  const ProgramRun json = ws.vellix({"check-invariants", "--format", "json"});
  EXPECT_EQ(json.status, 1);
  // The findings keep the order of the text report, and the substrings looked for are shown as a
  // list with escaped quotes.
  EXPECT_EQ(json.out,
            "{\n  \"surface\": \"invariants\",\n  \"clean\": false,\n  \"findings\": [\n"
            "    \"VX-INV-001: untested \u2014 no test name matches [\\\"counts\\\"]\",\n"
            "    \"orphaned call site `VX-INV-007` at crates/a/src/more.rs:2\"\n  ],\n" +
                kBlock + "}\n");

  // One closing bracket is missing, so the file cannot be parsed. That is an error with status 2,
  // not a finding with status 1.
  ws.write("design/invariants.toml", "[[invariant]\n");
  const ProgramRun malformed = ws.vellix({"check-invariants"});
  EXPECT_EQ(malformed.status, 2);
  EXPECT_TRUE(malformed.err.starts_with("check-invariants: parsing ")) << malformed.err;

  // The design file still exists but names no invariants, and now the registry's state matters:
  // unreadable content gives an error with status 2.
  ws.write("design/invariants.toml", "");
  ws.write(".vellix/registries/invariants.vx", "junk");
  const ProgramRun corrupt = ws.vellix({"check-invariants"});
  EXPECT_EQ(corrupt.status, 2);
  EXPECT_TRUE(corrupt.err.starts_with("check-invariants: ")) << corrupt.err;
}

TEST(CheckInvariantsCommand, CorruptRegistryWithoutTheDesignFileFails) {
  const Workspace ws;
  // The same unreadable registry without a design file is a failed check: status 1, with the
  // reason in the report on the output instead of the error stream.
  ws.write(".vellix/registries/invariants.vx", "junk");
  const ProgramRun run = ws.vellix({"check-invariants"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\nFAILED: registry is invalid\n"), std::string::npos) << run.out;
}

}  // namespace invariants_e2e_test
