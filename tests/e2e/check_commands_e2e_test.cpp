// The built `vellix` program's `check-tags`, `findings-baseline`, `missing-links` and
// `feature-truth` commands on small workspaces: the baseline hiding accepted findings, the
// changed-file restriction, the recounts and the exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/read.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/os/process.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/registries/findings_baseline.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace check_commands_e2e_test {

namespace g = vellix::graph;
using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

// Runs the checking commands on hand-made graphs and sources and compares findings, counts and
// exit statuses. A test first stores a graph and any source files through the fixture, then calls
// the program on that root; the state the runs share is the files under the root, such as the
// graph, the findings baseline and the git repository. Order matters within a test, since
// accepting findings, deleting a file or committing changes what the next command reports. Across
// the commands, status 2 stands for a refused option and 1 for findings that fail the check or a
// refused prune.
g::model::Entity entity(std::string id, g::EntityKind kind, std::string description = "", std::string file = "") {
  g::model::Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.description = std::move(description);
  e.file_path = std::move(file);
  e.line = 1;
  return e;
}

// Each test gets its own instance and so its own temporary directory, so a baseline or repository
// made by one test isn't seen by another.
class CheckCommandsE2e : public ::testing::Test {
 protected:
  CheckCommandsE2e() : root_(vellix::os::canonicalize(dir_.path()).value_or(dir_.path())) {}

  // Nodes go in before the relations that name them. The artifact path is fixed, so a second call
  // in the same test puts a new graph in place of the first.
  void write_graph(const std::vector<g::model::Entity>& entities,
                   const std::vector<g::model::Relation>& relations = {}) const {
    g::EntityGraph graph;
    for (const auto& e : entities) ASSERT_TRUE(graph.add_node(e).ok());
    for (const auto& r : relations) ASSERT_TRUE(graph.add_relation(r).ok());
    ASSERT_TRUE(vellix::os::create_dirs(root_ + "/.vellix").ok());
    ASSERT_TRUE(vellix::vxb::write_graph_snapshot_artifact(root_ + "/.vellix/graph.vx", graph.to_snapshot()).ok());
  }
  // `rel` is relative to the root; its parent directories are made first, so a test can name a
  // nested file directly.
  void write(const std::string& rel, const std::string& text) const {
    const std::string path = root_ + "/" + rel;
    ASSERT_TRUE(vellix::os::create_dirs(std::string(vellix::os::parent_path(path))).ok());
    ASSERT_TRUE(vellix::os::write_atomic(path, text).ok());
  }
  ProgramRun run(const std::vector<std::string>& words) const { return vellix::testing::run_vellix(words, root_); }
  // A one-crate workspace: core::parser declared and tagged in the graph, a typo in src/lib.rs.
  void write_tag_fixture() const {
    write_graph({entity("crate::core", g::EntityKind::Crate, "", "Cargo.toml"),
                 entity("feature::core::parser", g::EntityKind::Feature, "Parser [1/1]", "design/checklist.md"),
                 entity("core::parse", g::EntityKind::Function, "", "src/lib.rs")},
                {{"feature::core::parser", "core::parse", g::RelationKind::FeatureTaggedBy},
                 {"feature::core::parser", "crate::core", g::RelationKind::FeatureImplementedBy}});
    ASSERT_EQ(run({"feature-catalog", "add", "--tag", "core::parser", "--name", "Parser"}).status, 0);
    write("src/lib.rs", "pub fn parse() {}\n// @feature(core::parsr)\n");
  }
  std::string baseline() const { return root_ + "/.vellix/registries/findings-baseline.vx"; }
  // The options come before `args` because git takes `-c` and `-C` ahead of the subcommand. The
  // identity is given here so that a commit works on a machine with none configured, and signing
  // is off so that it needs no key.
  void git(std::vector<std::string> args) const {
    std::vector<std::string> argv{
        "git", "-c", "user.name=t", "-c", "user.email=t@example.invalid", "-c", "commit.gpgsign=false", "-C", root_};
    argv.insert(argv.end(), args.begin(), args.end());
    vellix::os::SpawnOptions options;
    // Shuts out the system and user configuration, so settings on the machine, such as hooks or
    // ignore rules, don't change the result.
    options.env_set = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    auto r = vellix::os::run_process(argv, options);
    ASSERT_TRUE(r.ok() && r->success());
  }

  // Must stay declared before `root_`, whose initializer reads it; members are initialized in
  // declaration order.
  TempDir dir_;
  std::string root_;
};

// Goes through the life of a baseline in order: a finding is reported, accepted, hidden, shown
// again on request, and kept when a prune is refused. Later steps depend on the acceptances made
// by earlier ones.
TEST_F(CheckCommandsE2e, CheckTagsWithTheFindingsBaseline) {
  write_tag_fixture();
  ProgramRun r = run({"check-tags", "--format", "json"});
  EXPECT_EQ(r.status, 1) << r.err;
  auto parsed = vellix::json::parse(r.out);
  ASSERT_TRUE(parsed.ok()) << r.out;
  const auto& findings = parsed->as_object().find("findings")->as_array();
  ASSERT_EQ(findings.size(), 1u) << r.out;
  const auto& f = findings[0].as_object();
  // The exact id matters because acceptances are stored by finding id: if ids were computed
  // differently, findings already accepted would come back as new.
  EXPECT_EQ(f.find("id")->as_string(), "finding-ccd297a59c8fed14");
  EXPECT_EQ(f.find("kind")->as_string(), "likely_typo");
  EXPECT_EQ(f.find("file_path")->as_string(), "src/lib.rs");
  EXPECT_EQ(f.find("line")->as_u64(), 2u);
  EXPECT_EQ(f.find("suggestion")->as_string(), "did you mean \"core::parser\"?");

  r = run({"check-tags"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Feature Tag Validation\n======================\n\n"
            "  src/lib.rs:2  [likely_typo] @feature(core::parsr) -- tag looks like a typo for an explicit feature tag "
            "Next: did you mean \"core::parser\"?\n"
            "\nSummary: 0 unknown tags, 1 likely typos, 0 inferred tags, 0 suggested tags, 0 untagged explicit "
            "features\n");

  // A reason of blanks counts as empty. The refusal must come before anything is stored, so the
  // baseline file must not exist afterwards.
  r = run({"findings-baseline", "accept", "--reason", "  "});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: findings-baseline accept requires a non-empty --reason\n");
  EXPECT_FALSE(vellix::os::exists(baseline()));

  // Conflicting options are refused before any report is printed, so standard output stays empty.
  r = run({"check-tags", "--new", "--all"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "check-tags: --new and --all are mutually exclusive\n");
  r = run({"check-tags", "--worktree", "--since", "HEAD"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "check-tags: --worktree and --since are mutually exclusive\n");

  // The surface is accepted with an underscore, although the message for a bad surface lists it as
  // `check-tags`.
  r = run({"findings-baseline", "accept", "--surface", "check_tags", "--reason", "ok"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("findings-baseline accept: "), std::string::npos) << r.out;
  r = run({"check-tags"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("No feature-tag findings.\nA clean check-tags report is necessary"), std::string::npos);
  // `--all` brings the accepted finding back into the report, and with it status 1. `--new` leaves
  // it out, as the default does.
  EXPECT_EQ(run({"check-tags", "--all"}).status, 1);
  EXPECT_EQ(run({"check-tags", "--new"}).status, 0);

  // Without `--surface` the findings of all surfaces are accepted, which the status below needs in
  // order to report `new: 0`.
  r = run({"findings-baseline", "accept", "--reason", "all of them"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run({"findings-baseline", "status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Findings Baseline\n=================\nconfigured: true\n"
                       "path: .vellix/registries/findings-baseline.vx\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("new: 0\nstale: 0\n"), std::string::npos) << r.out;
  r = run({"findings-baseline", "status", "--format", "yaml"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");

  // With no graph, prune refuses instead of dropping every graph-based acceptance.
  const std::string before = vellix::os::read_file(baseline(), 1 << 20).value_or("");
  ASSERT_TRUE(vellix::os::remove_file(root_ + "/.vellix/graph.vx").ok());
  r = run({"findings-baseline", "prune"});
  EXPECT_EQ(r.status, 1);
  // The refused prune must leave the stored baseline exactly as it was, not rewrite it.
  EXPECT_EQ(vellix::os::read_file(baseline(), 1 << 20).value_or(""), before);
  // A space isn't taken for a hyphen. The graph is already gone here, yet the message is about the
  // surface, so the option is checked before the graph is needed.
  r = run({"findings-baseline", "accept", "--surface", "missing links", "--reason", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: findings-baseline --surface must be one of all, missing-links, feature-truth, check-tags\n");
}

TEST_F(CheckCommandsE2e, CheckTagsCandidatesAndChangedFiles) {
  // The second half compares against a commit, so the test can't run without git.
  if (!vellix::os::find_program("git")) GTEST_SKIP() << "git is not installed";
  // One feature for each outcome: the bracketed words in the description mark the first as
  // inferred and the second as suggested, while the third has neither and counts as explicit. No
  // source carries the tag of the third, so it is reported as untagged.
  write_graph({entity("feature::inferred::cand::x", g::EntityKind::Feature, "X [inferred:high:tags] tag=cand::x"),
               entity("feature::sugg::y", g::EntityKind::Feature, "Y [suggested:checklist] tasks=0/1"),
               entity("feature::core::lonely", g::EntityKind::Feature, "Lonely [0/1]")});
  write("src/a.rs", "// @feature(cand::x)\n");
  write("src/b.rs", "// @feature(sugg::y)\n");
  // Holds no tag and so gives no finding; it is there to be deleted after the commit.
  write("src/gone.rs", "fn gone() {}\n");
  ProgramRun r = run({"check-tags"});
  // Inferred, suggested and untagged findings are listed but don't fail the command, unlike the
  // likely typo in the test above, which gives status 1.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Feature Tag Validation\n======================\n\n"
            "Inferred tag candidates (accepted by current recognition mode):\n"
            "Suggested checklist tag candidates (promote to the registry to make valid):\n"
            "  src/a.rs:1  [inferred_tag] @feature(cand::x) -- tag references an inferred feature candidate Next: "
            "promote valid inferred evidence to the feature registry\n"
            "  src/b.rs:1  [suggested_tag] @feature(sugg::y) -- tag references a suggested checklist candidate Next: "
            "promote the candidate to the registry to make it valid\n"
            "  unknown  [untagged_feature] @feature(core::lonely) -- explicit feature has no @feature tags in code "
            "Next: add @feature tags to implementation code or update the feature record\n"
            "\nSummary: 0 unknown tags, 0 likely typos, 1 inferred tags, 1 suggested tags, 1 untagged explicit "
            "features\n");

  git({"init", "-q"});
  git({"add", "-A"});
  // With the tree committed, the changed files seen by the later runs are just the ones this test
  // deletes or adds.
  git({"commit", "-q", "-m", "init"});
  // Only a deletion: an empty set, which drops every finding (the one without a file too).
  ASSERT_TRUE(vellix::os::remove_file(root_ + "/src/gone.rs").ok());
  r = run({"check-tags", "--worktree", "--format", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"findings\": []"), std::string::npos) << r.out;
  // An untracked file with a finding is kept.
  write("src/new.rs", "// @feature(cand::x)\n");
  r = run({"check-tags", "--worktree"});
  EXPECT_NE(r.out.find("  src/new.rs:1  [inferred_tag]"), std::string::npos) << r.out;
  // src/a.rs carries the same tag as src/new.rs but hasn't changed since the commit, so only the
  // new file may be reported.
  EXPECT_EQ(r.out.find("src/a.rs"), std::string::npos) << r.out;
  // A ref that can't be resolved is an error, not an empty set of changes, which would look like a
  // passing check.
  r = run({"check-tags", "--since", "no-such-ref"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // Searching backwards from position 0 makes this a test for the prefix alone; the rest of the
  // message is left open.
  EXPECT_EQ(r.err.rfind("check-tags: ", 0), 0u) << r.err;
}

// Prunes one surface and checks that acceptances belonging to the others survive.
TEST_F(CheckCommandsE2e, PruneKeepsEverySurfacesLiveIds) {
  write_tag_fixture();
  // Replaces the fixture's graph with one holding an endpoint that has no handler, while the
  // mistyped tag stays in src/lib.rs. The baseline then holds acceptances from more surfaces than
  // the one being pruned.
  write_graph({entity("crate::core", g::EntityKind::Crate, "", "Cargo.toml"),
               entity("feature::core::parser", g::EntityKind::Feature, "Parser [1/1]", "design/checklist.md"),
               entity("api::get", g::EntityKind::ApiEndpoint, "", "src/lib.rs")});
  ASSERT_EQ(run({"findings-baseline", "accept", "--reason", "ok"}).status, 0);
  ProgramRun r = run({"findings-baseline", "prune", "--surface", "feature-truth", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run({"findings-baseline", "prune", "--surface", "feature-truth"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run({"findings-baseline", "status"});
  // Had the prune dropped a live id of another surface, that finding would be counted as new
  // again. Zero stale shows that no dead ids are left either.
  EXPECT_NE(r.out.find("new: 0\nstale: 0\n"), std::string::npos) << r.out;
}

// Checks that the counts are taken again once accepted findings have been removed, not carried
// over from the full report.
TEST_F(CheckCommandsE2e, MissingLinksRecountsAfterFiltering) {
  std::vector<g::model::Entity> endpoints;
  // Adding 100 keeps the numbers at three digits, e100 to e129, so sorting the ids as text gives
  // the same order as the numbers.
  for (int i = 0; i < 30; ++i)
    endpoints.push_back(entity("api::e" + std::to_string(100 + i), g::EntityKind::ApiEndpoint, "", "src/api.rs"));
  write_graph(endpoints);
  ProgramRun r = run({"missing-links", "--format", "json", "--category", "endpoint_without_handler"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto parsed = vellix::json::parse(r.out);
  ASSERT_TRUE(parsed.ok()) << r.out;
  const auto& category = parsed->as_object().find("categories")->as_array()[0].as_object();
  // There are 30 endpoints without a handler, but a category stops at 20 findings and its total
  // counts only those.
  EXPECT_EQ(category.find("total")->as_u64(), 20u);
  EXPECT_EQ(category.find("shown")->as_u64(), 20u);
  vellix::findings_baseline::FindingIds accepted;
  for (int i = 0; i < 5; ++i)
    accepted.insert(category.find("findings")->as_array()[i].as_object().find("finding_id")->as_string());
  // Accepts five chosen ids through the library, since the command as used above accepts whole
  // surfaces.
  ASSERT_TRUE(vellix::findings_baseline::accept(
                  root_, accepted, "ok", "t", [] { return "T"; }, false)
                  .ok());

  r = run({"missing-links", "--category", "endpoint_without_handler"});
  EXPECT_EQ(r.status, 0);
  // 20 findings less the 5 accepted leave 15. The ten endpoints beyond the limit don't move up to
  // fill the gap, and the total, the shown count and the severity line must all agree.
  EXPECT_NE(r.out.find("Total findings: 15\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("endpoint_without_handler (showing 15/15):\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Severity: high: 15\n"), std::string::npos) << r.out;
  r = run({"missing-links", "--category", "endpoint_without_handler", "--all"});
  EXPECT_NE(r.out.find("(showing 20/20):\n"), std::string::npos) << r.out;
  // The 15 findings still open give status 1 under `--strict`, while the plain run above returns 0
  // with the same findings.
  EXPECT_EQ(run({"missing-links", "--strict"}).status, 1);

  // Severity names are case-sensitive, so `HIGH` is refused.
  r = run({"missing-links", "--severity", "HIGH"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "missing-links: unknown severity `HIGH`\nValid severities: low, medium, high\n");
  // An unknown category, unlike an unknown severity, is no error: it matches nothing and gives the
  // empty report.
  r = run({"missing-links", "--category", "nothing"});
  EXPECT_EQ(r.status, 0);
  // Compares from this line to the end of the output, leaving the part before it unpinned.
  EXPECT_EQ(r.out.substr(r.out.find("Strict findings: 0\n")),
            "Strict findings: 0\n\nOK: no missing-link findings. Absence of missing-link findings is necessary, not "
            "sufficient: it does not prove runtime wiring. Run index-check for artifact integrity and reachability for "
            "entry-point path coverage.\n");
}

TEST_F(CheckCommandsE2e, FeatureTruthWithAnUnchangedWorktree) {
  if (!vellix::os::find_program("git")) GTEST_SKIP() << "git is not installed";
  write_graph({entity("feature::core::done", g::EntityKind::Feature, "Done [1/1]", "design/checklist.md")});
  ProgramRun all = run({"feature-truth"});
  EXPECT_EQ(all.status, 0) << all.err;
  // The unrestricted report must hold at least one finding, or the `findings: none` expected
  // further down would prove nothing.
  ASSERT_NE(all.out.find("findings:\n- ["), std::string::npos) << all.out;
  // The same findings give status 0 without `--strict` and 1 with it.
  EXPECT_EQ(run({"feature-truth", "--strict"}).status, 1) << all.out;

  git({"init", "-q"});
  git({"add", "-A"});
  git({"commit", "-q", "-m", "init"});
  // Nothing has changed since the commit, so the restriction leaves no finding and even `--strict`
  // passes.
  const ProgramRun r = run({"feature-truth", "--worktree", "--strict"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Takes the head of the unrestricted report, up to its findings. The restricted report must
  // repeat it from `features:` on, so limiting the files removes findings but leaves the feature
  // counts those of the whole workspace.
  const std::string counts = all.out.substr(0, all.out.find("findings:"));
  EXPECT_EQ(r.out, "Feature Truth\n=============\nclean: true\n" + counts.substr(counts.find("features:")) +
                       "findings: none\ncaveat: A clean feature-truth report is necessary, not sufficient: it "
                       "reconciles declared and observed evidence, but does not prove runtime wiring.\n");
  // The equals sign binds `-x` to `--since` as its value, so that it isn't read as an option. The
  // command itself then refuses it, as its own prefix on the message shows.
  const ProgramRun bad = run({"feature-truth", "--since=-x"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.rfind("feature-truth: ", 0), 0u) << bad.err;
  EXPECT_EQ(run({"feature-truth", "--format", "xml"}).status, 2);
}

}  // namespace check_commands_e2e_test
