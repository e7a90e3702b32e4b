// The root command and the 59 top-level subcommands: parsed values, usage errors, help,
// version and the conversion into `Cli`.
#include "vellix_core/cli/cli.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "vellix_core/cli/cli_test_support.hpp"

namespace vellix::cli {
namespace {

using namespace vellix::cli::testing;
using parser::ArgMatches;
using parser::ErrorKind;
using parser::Stream;

// Pins where the two root options may stand. `--no-stale-warning` is global, so the rows place it
// before the subcommand, after it and after a nested one. `--workspace` stands only before the
// subcommand here, because the usage-error table further down expects `stats --workspace /tmp` to
// be refused. Moving either option in the grammar changes which command lines are legal, not just
// where the value is stored.
TEST(CliRoot, RootOptionsLandInCli) {
  struct Case {
    // Holds the words after the program name, so a row begins directly with a root option or the
    // subcommand.
    std::vector<std::string> argv;
    std::string workspace;
    bool no_stale_warning;
  };
  // The first row fixes the defaults: with neither option typed, the workspace is "." and the flag
  // is false. The next two show that `--workspace /repo` and `--workspace=/repo` give the same
  // path. In the `doc_tree search x --no-stale-warning` row the flag is read two levels below the
  // root and still has to arrive in the root's own field.
  const std::vector<Case> cases = {
      {{"stats"}, ".", false},
      {{"--workspace", "/repo", "stats"}, "/repo", false},
      {{"--workspace=/repo", "stats"}, "/repo", false},
      {{"--no-stale-warning", "search", "foo"}, ".", true},
      {{"search", "foo", "--no-stale-warning"}, ".", true},
      {{"doc_tree", "search", "x", "--no-stale-warning"}, ".", true},
      {{"check-adr-links", "--no-stale-warning"}, ".", true},
  };
  for (const auto& c : cases) {
    auto r = run(c.argv);
    // This has to be an ASSERT, because the next lines call `value()`, which has a meaning only
    // for a successful result. A failure returns from the test at once, so later rows are not
    // tried. The streamed text is evaluated only when the assertion fails, which is why
    // `r.error()` can be written here although a good result carries no error.
    ASSERT_TRUE(r.ok()) << joined(c.argv) << "\n" << r.error().text;
    EXPECT_EQ(r.value().workspace, Path(c.workspace)) << joined(c.argv);
    EXPECT_EQ(r.value().no_stale_warning, c.no_stale_warning) << joined(c.argv);
  }
}

// The four snapshot-backed reads carry the global flag in their own struct, wherever it stands
// on the command line; without it the field stays off.
TEST(CliRoot, NoStaleWarningReachesTheSnapshotBackedReads) {
  // The flag is checked on both sides of the subcommand for `search`, and on one side for the
  // others. Each expected struct also spells out the defaults of its command, which differ:
  // `context-pack` allows 12 items where `preflight` and `change-summary` allow 20, and
  // `change-summary` writes markdown where the rest write text. The last row leaves the flag out
  // of both the command line and the struct, so a field that was stuck on would show up.
  const std::vector<ParseCase> cases = {
      {{"--no-stale-warning", "search", "foo"},
       cmd::Search{.query = {"foo"}, .limit = 10, .intent = "general", .format = "text", .no_stale_warning = true}},
      {{"search", "foo", "--no-stale-warning"},
       cmd::Search{.query = {"foo"}, .limit = 10, .intent = "general", .format = "text", .no_stale_warning = true}},
      {{"context-pack", "--no-stale-warning"},
       cmd::ContextPack{
           .max_items = 12, .intent = "general", .format = "text", .graph = kGraph, .no_stale_warning = true}},
      {{"--no-stale-warning", "preflight"},
       cmd::Preflight{.max_items = 20, .format = "text", .graph = kGraph, .no_stale_warning = true}},
      {{"change-summary", "--no-stale-warning"},
       cmd::ChangeSummary{.max_items = 20, .format = "markdown", .graph = kGraph, .no_stale_warning = true}},
      {{"change-summary"}, cmd::ChangeSummary{.max_items = 20, .format = "markdown", .graph = kGraph}},
  };
  for (const auto& c : cases) expect_parses(c);
}

// A row pins the defaults as firmly as the words typed: a bare `index-prune` has to yield `keep`
// 10 and `keep_days` 14 though neither was given. Designated initializers must follow the order in
// which the struct declares its fields, and a field that is left out keeps the struct's own
// initial value. Reordering fields therefore stops this table from compiling, while changing a
// default in the grammar makes rows fail.
TEST(CliTopLevel, ParsesEveryCommandShape) {
  // Numbers accept a leading plus and leading zeros: `+5` gives 5 and `007` gives 7. The largest
  // accepted limit is 18446744073709551615, the top of a 64-bit unsigned integer. `--files
  // a.rs,b.rs --files c.rs` splits at commas and accumulates across repeats to three entries, but
  // the query words of `search` are not split, so `a,b` stays one word. Options may stand between
  // query words, and after `--` even `-x` and `--limit` count as query text.
  const std::vector<ParseCase> cases = {
      // rebuild and update
      {{"rebuild"}, cmd::Rebuild{.output = kGraph}},
      {{"rebuild", "-o", "out.vx"}, cmd::Rebuild{.output = "out.vx"}},
      {{"rebuild", "-oout.vx"}, cmd::Rebuild{.output = "out.vx"}},
      {{"rebuild", "--output=out.vx"}, cmd::Rebuild{.output = "out.vx"}},
      {{"rebuild", "--clean"}, cmd::Rebuild{.output = kGraph, .force = true}},
      {{"rebuild", "--force", "--emit-docs"}, cmd::Rebuild{.output = kGraph, .emit_docs = true, .force = true}},
      {{"rebuild", "--profile", "nonsense"}, cmd::Rebuild{.output = kGraph, .profile = "nonsense"}},
      {{"update", "--version", "1.2.3"}, cmd::Update{.version = "1.2.3"}},
      {{"update", "--version", "1.0.17"}, cmd::Update{.version = "1.0.17"}},
      {{"update", "--dry-run"}, cmd::Update{.dry_run = true}},
      {{"update", "--bin-dir", "/opt/bin"}, cmd::Update{.bin_dir = Path("/opt/bin")}},
      // graph queries
      {{"blast-radius"}, cmd::BlastRadius{.graph = kGraph, .mode = "conservative", .format = "text"}},
      {{"blast-radius", "Foo", "--file", "src/lib.rs"},
       cmd::BlastRadius{
           .entity = "Foo", .file = "src/lib.rs", .graph = kGraph, .mode = "conservative", .format = "text"}},
      {{"deps", "Foo"}, cmd::Deps{.entity = "Foo", .graph = kGraph, .format = "text"}},
      {{"deps", "Foo", "--limit", "0"}, cmd::Deps{.entity = "Foo", .graph = kGraph, .limit = 0, .format = "text"}},
      {{"deps", "x", "--limit", "+5"}, cmd::Deps{.entity = "x", .graph = kGraph, .limit = 5, .format = "text"}},
      {{"deps", "x", "--limit=007"}, cmd::Deps{.entity = "x", .graph = kGraph, .limit = 7, .format = "text"}},
      {{"deps", "--limit", "18446744073709551615", "x"},
       cmd::Deps{.entity = "x", .graph = kGraph, .limit = std::numeric_limits<std::uint64_t>::max(), .format = "text"}},
      {{"rdeps", "Foo"}, cmd::Rdeps{.entity = "Foo", .graph = kGraph, .format = "text"}},
      {{"stats", "--graph", "g.vx"}, cmd::Stats{.graph = "g.vx"}},
      {{"export"}, cmd::Export{.format = "dot", .graph = kGraph}},
      {{"export", "--format", "json"}, cmd::Export{.format = "json", .graph = kGraph}},
      {{"diff", "--old", "a.vx"}, cmd::Diff{.old = "a.vx", .graph = kGraph, .max_items = 20, .format = "text"}},
      {{"diff", "--old", "a.vx", "--new", "b.vx"},
       cmd::Diff{.old = "a.vx", .new_ = Path("b.vx"), .graph = kGraph, .max_items = 20, .format = "text"}},
      {{"explain-relation", "--from", "A", "--kind", "Calls", "--to", "B"},
       cmd::ExplainRelation{.from = "A", .kind = "Calls", .to = "B", .graph = kGraph, .format = "text"}},
      {{"reachability", "Foo"}, cmd::Reachability{.entity = "Foo", .graph = kGraph, .format = "text"}},
      {{"list", "--kind", "feature", "--limit", "5", "--format", "json"},
       cmd::List{.kind = "feature", .graph = kGraph, .limit = 5, .format = "json"}},
      // features, checks, test selection
      {{"features", "--incomplete", "--phase", "13"},
       cmd::Features{.phase = "13", .incomplete = true, .graph = kGraph, .format = "text"}},
      {{"feature-catalog"}, cmd::FeatureCatalog{.graph = kGraph, .format = "text"}},
      {{"feature-catalog", "--format", "json", "check"},
       cmd::FeatureCatalog{.graph = kGraph,
                           .format = "json",
                           .command = FeatureCatalogCommand::Check{".vellix/registries/features.vx"}}},
      {{"check-tags", "--new", "--all"}, cmd::CheckTags{.graph = kGraph, .format = "text", .new_ = true, .all = true}},
      {{"check-tags", "--worktree", "--since", "main"},
       cmd::CheckTags{.graph = kGraph, .format = "text", .worktree = true, .since = "main"}},
      {{"check-tags", "--since=main"}, cmd::CheckTags{.graph = kGraph, .format = "text", .since = "main"}},
      {{"check-layers"}, cmd::CheckLayers{.graph = kGraph, .format = "text"}},
      {{"check-quality", "--write-baseline"},
       cmd::CheckQuality{
           .graph = kGraph, .baseline = ".vellix/registries/quality-baseline.vx", .write_baseline = true}},
      {{"affected-tests", "--files", "a.rs,b.rs", "--files", "c.rs"},
       cmd::AffectedTests{.files = {"a.rs", "b.rs", "c.rs"}, .graph = kGraph, .max_items = 20, .format = "text"}},
      {{"affected-tests"}, cmd::AffectedTests{.graph = kGraph, .max_items = 20, .format = "text"}},
      {{"affected-tests", "--files", "a.rs", "--max-items", "0"},
       cmd::AffectedTests{.files = {"a.rs"}, .graph = kGraph, .max_items = 0, .format = "text"}},
      // search and corpus
      {{"search"}, cmd::Search{.limit = 10, .intent = "general", .format = "text"}},
      {{"search", "error", "handling", "--limit", "3"},
       cmd::Search{.query = {"error", "handling"}, .limit = 3, .intent = "general", .format = "text"}},
      {{"search", "alpha", "--limit", "5", "beta"},
       cmd::Search{.query = {"alpha", "beta"}, .limit = 5, .intent = "general", .format = "text"}},
      {{"search", "a quoted phrase", "a,b"},
       cmd::Search{.query = {"a quoted phrase", "a,b"}, .limit = 10, .intent = "general", .format = "text"}},
      {{"search", "--", "-x", "--limit"},
       cmd::Search{.query = {"-x", "--limit"}, .limit = 10, .intent = "general", .format = "text"}},
      {{"search", "x", "--doc-has-code", "yes", "--explain", "--index-dir", "idx"},
       cmd::Search{.query = {"x"},
                   .limit = 10,
                   .intent = "general",
                   .doc_has_code = "yes",
                   .format = "text",
                   .index_dir = Path("idx"),
                   .explain = true}},
      {{"context-pack"}, cmd::ContextPack{.max_items = 12, .intent = "general", .format = "text", .graph = kGraph}},
      {{"context-pack", "--entity", "A", "--query", "b"},
       cmd::ContextPack{
           .entity = "A", .query = "b", .max_items = 12, .intent = "general", .format = "text", .graph = kGraph}},
      {{"index-health"}, cmd::IndexHealth{.format = "text"}},
      {{"chunk-health", "--strict"}, cmd::ChunkHealth{.format = "text", .strict = true}},
      // change, ingest, benchmarks
      {{"change-plan", "--target", "A"}, cmd::ChangePlan{.target = "A", .kind = "edit_file", .format = "text"}},
      {{"change-plan", "--target", "A", "--kind=delete_everything"},
       cmd::ChangePlan{.target = "A", .kind = "delete_everything", .format = "text"}},
      {{"ingest", "--input", "report.xml", "--format", "junit-xml"},
       cmd::Ingest{.format = "junit-xml", .input = "report.xml", .output_format = "text"}},
      {{"ingest", "--input", "r.json", "--format", "cargo-json", "--output-format", "json"},
       cmd::Ingest{.format = "cargo-json", .input = "r.json", .output_format = "json"}},
      {{"workflow-bench"}, cmd::WorkflowBench{.format = "json"}},
      {{"workflow-bench", "--suite", "prescriptive", "--format", "text"},
       cmd::WorkflowBench{.suite = "prescriptive", .format = "text"}},
      {{"partial-rebuild-plan"}, cmd::PartialRebuildPlan{.format = "text"}},
      {{"contract-graph", "--format", "json"}, cmd::ContractGraph{.format = "json"}},
      // snapshots, artifacts, health
      {{"index-snapshot"}, cmd::IndexSnapshot{.format = "text"}},
      {{"index-rollback", "--snapshot", "X"}, cmd::IndexRollback{.snapshot = "X", .format = "text"}},
      {{"index-diff", "--from", "A", "--to", "A"}, cmd::IndexDiff{.from = "A", .to = "A", .format = "text"}},
      {{"index-prune"}, cmd::IndexPrune{.keep = 10, .keep_days = 14, .format = "text"}},
      {{"index-prune", "--keep", "0", "--keep-days", "0", "--dry-run"},
       cmd::IndexPrune{.keep = 0, .keep_days = 0, .dry_run = true, .format = "text"}},
      {{"index-check", "--strict"}, cmd::IndexCheck{.format = "text", .strict = true}},
      {{"artifact-repair", "--dry-run"}, cmd::ArtifactRepair{.dry_run = true, .format = "text"}},
      {{"quality-dashboard", "--write"}, cmd::QualityDashboard{.format = "text", .write = true}},
      {{"trust"}, cmd::Trust{.format = "text", .max_items = 20, .graph = kGraph}},
      {{"feature-truth", "--new", "--all", "--worktree", "--since", "main"},
       cmd::FeatureTruth{.format = "text", .new_ = true, .all = true, .worktree = true, .since = "main"}},
      {{"incremental-manifest"}, cmd::IncrementalManifest{.format = "text"}},
      // gates and reports
      {{"contract-check", "--strict"}, cmd::ContractCheck{.format = "text", .strict = true}},
      {{"preflight", "--files", "a.rs,b.rs", "--files", "c.rs"},
       cmd::Preflight{.files = {"a.rs", "b.rs", "c.rs"}, .max_items = 20, .format = "text", .graph = kGraph}},
      {{"preflight", "--strict"}, cmd::Preflight{.strict = true, .max_items = 20, .format = "text", .graph = kGraph}},
      {{"task-brief", "--goal", "change MCP tool output", "--file", "a.rs"},
       cmd::TaskBrief{
           .goal = "change MCP tool output", .file = "a.rs", .max_items = 20, .format = "text", .graph = kGraph}},
      {{"change-summary"}, cmd::ChangeSummary{.max_items = 20, .format = "markdown", .graph = kGraph}},
      {{"missing-links", "--new", "--all"},
       cmd::MissingLinks{
           .max_items = 20, .severity = "low", .format = "text", .new_ = true, .all = true, .graph = kGraph}},
      {{"quality-trends"},
       cmd::QualityTrends{.max_items = 10, .severity = "medium", .format = "text", .graph = kGraph}},
      // lints, coverage, registries, inspect
      {{"check-doc-symbols"}, cmd::CheckDocSymbols{.graph = kGraph, .format = "text"}},
      {{"check-invariants"}, cmd::CheckInvariants{.graph = kGraph, .format = "text"}},
      {{"check-adr-links"}, cmd::CheckAdrLinks{}},
      {{"check-no-internal-json"}, cmd::CheckNoInternalJson{}},
      {{"check-ast-field-usage"}, cmd::CheckAstFieldUsage{.graph = kGraph}},
      {{"coverage"}, cmd::Coverage{.kind = "spec", .graph = kGraph, .format = "text"}},
      {{"inspect", ".vellix/graph.vx"}, cmd::Inspect{.path = kGraph}},
      {{"doc-tree", "outline"}, cmd::DocTree{DocTreeCommand::Outline{.max_items = 80, .format = "text"}}},
      {{"manage", "list"}, cmd::Manage{ManageCommand::List{}}},
  };
  // Several rows guard spellings that lead to one value: `-o out.vx`, `-oout.vx` and
  // `--output=out.vx` are equal, and `--clean` sets the same `force` field as `--force`. Others
  // show that parsing does not judge free text: the profile `nonsense` and the plan kind
  // `delete_everything` come through unchanged. Restricting such an option to a fixed set in the
  // grammar would turn those rows into usage errors. `update --version 1.2.3` takes a value,
  // unlike the root's `--version`, which prints and stops.
  for (const auto& c : cases) expect_parses(c);
}

// A row gives the words, the message and the usage line expected with it. The usage line belongs
// to the deepest command recognised before the failure: `feature-catalog check --format json` is
// reported against `vellix feature-catalog check`, but `feature-catalog frobnicate` against
// `vellix feature-catalog`, since the last word matched nothing. Required arguments are written
// out in that line, as in `vellix list [OPTIONS] --kind <KIND>`, so making an option required or
// optional changes the expected text for its command.
TEST(CliTopLevel, UsageErrorsNameTheFailingCommand) {
  // A word that starts with a dash is treated in two ways. `--profile --force` leaves the profile
  // without a value, because `--force` is not swallowed as one. `--limit -1` does take `-1` as the
  // value and then fails on the digit check. Empty values differ too: `--output=` counts as no
  // value supplied, while `--limit=` reaches the number parser and fails there on an empty string.
  // The value 18446744073709551616 is one above the largest that fits, so it gets the too-large
  // message instead of the digit one.
  const std::vector<UsageErrorCase> cases = {
      {{"stats", "--workspace", "/tmp"}, "unexpected argument '--workspace' found", "vellix stats [OPTIONS]"},
      {{"stats", "--format", "json"}, "unexpected argument '--format' found", "vellix stats [OPTIONS]"},
      {{"rebuild", "--force", "--clean"},
       "the argument '--force' cannot be used multiple times",
       "vellix rebuild [OPTIONS]"},
      {{"rebuild", "-o", "a", "--output", "b"},
       "the argument '--output <OUTPUT>' cannot be used multiple times",
       "vellix rebuild [OPTIONS]"},
      {{"rebuild", "--emit-docs=true"},
       "unexpected value 'true' for '--emit-docs' found; no more were expected",
       "vellix rebuild [OPTIONS]"},
      {{"rebuild", "-o"},
       "a value is required for '--output <OUTPUT>' but none was supplied",
       "vellix rebuild [OPTIONS]"},
      {{"rebuild", "--output="},
       "a value is required for '--output <OUTPUT>' but none was supplied",
       "vellix rebuild [OPTIONS]"},
      {{"rebuild", "--profile", "--force"},
       "a value is required for '--profile <PROFILE>' but none was supplied",
       "vellix rebuild [OPTIONS]"},
      {{"update", "--version"},
       "a value is required for '--version <VERSION>' but none was supplied",
       "vellix update [OPTIONS]"},
      {{"deps", "x", "--limit", "-1"},
       "invalid value '-1' for '--limit <LIMIT>': invalid digit found in string",
       "vellix deps [OPTIONS] <ENTITY>"},
      {{"deps", "x", "--limit", "1.5"},
       "invalid value '1.5' for '--limit <LIMIT>': invalid digit found in string",
       "vellix deps [OPTIONS] <ENTITY>"},
      {{"deps", "x", "--limit", "0x10"},
       "invalid value '0x10' for '--limit <LIMIT>': invalid digit found in string",
       "vellix deps [OPTIONS] <ENTITY>"},
      {{"deps", "x", "--limit="},
       "invalid value '' for '--limit <LIMIT>': cannot parse integer from empty string",
       "vellix deps [OPTIONS] <ENTITY>"},
      {{"deps", "x", "--limit", "18446744073709551616"},
       "invalid value '18446744073709551616' for '--limit <LIMIT>': number too large to fit in "
       "target type",
       "vellix deps [OPTIONS] <ENTITY>"},
      {{"deps"}, "the following required arguments were not provided:\n  <ENTITY>", "vellix deps [OPTIONS] <ENTITY>"},
      {{"deps", "Foo", "Bar"}, "unexpected argument 'Bar' found", "vellix deps [OPTIONS] <ENTITY>"},
      {{"rdeps", "x", "--limit", "3"}, "unexpected argument '--limit' found", "vellix rdeps [OPTIONS] <ENTITY>"},
      {{"list", "--kind", "crate", "--kind", "module"},
       "the argument '--kind <KIND>' cannot be used multiple times",
       "vellix list [OPTIONS] --kind <KIND>"},
      {{"list"},
       "the following required arguments were not provided:\n  --kind <KIND>",
       "vellix list [OPTIONS] --kind <KIND>"},
      {{"diff"},
       "the following required arguments were not provided:\n  --old <OLD>",
       "vellix diff [OPTIONS] --old <OLD>"},
      {{"explain-relation", "--from", "A", "--to", "B"},
       "the following required arguments were not provided:\n  --kind <KIND>",
       "vellix explain-relation [OPTIONS] --from <FROM> --kind <KIND> --to <TO>"},
      {{"explain-relation"},
       "the following required arguments were not provided:\n  --from <FROM>\n  --kind <KIND>\n"
       "  --to <TO>",
       "vellix explain-relation [OPTIONS] --from <FROM> --kind <KIND> --to <TO>"},
      {{"search", "-x"}, "unexpected argument '-x' found", "vellix search [OPTIONS] [QUERY]..."},
      {{"search", "--limit", "-1"},
       "invalid value '-1' for '--limit <LIMIT>': invalid digit found in string",
       "vellix search [OPTIONS] [QUERY]..."},
      {{"feature-catalog", "check", "--format", "json"},
       "unexpected argument '--format' found",
       "vellix feature-catalog check [OPTIONS]"},
      {{"feature-catalog", "frobnicate"},
       "unrecognized subcommand 'frobnicate'",
       "vellix feature-catalog [OPTIONS] [COMMAND]"},
      {{"frobnicate"}, "unrecognized subcommand 'frobnicate'", "vellix [OPTIONS] <COMMAND>"},
      {{"Rebuild"}, "unrecognized subcommand 'Rebuild'", "vellix [OPTIONS] <COMMAND>"},
      {{"stats", "-V"}, "unexpected argument '-V' found", "vellix stats [OPTIONS]"},
      {{"--no-stale-warning"},
       "'vellix' requires a subcommand but one was not provided\n  [subcommands: rebuild, update, "
       "blast-radius, deps, rdeps, stats, export, diff, explain-relation, reachability, list, "
       "features, feature-catalog, check-tags, check-layers, check-quality, affected-tests, "
       "search, context-pack, doc_tree, index-health, chunk-health, change-plan, ingest, "
       "workflow-bench, partial-rebuild-plan, contract-graph, index-snapshot, index-rollback, "
       "index-diff, index-prune, index-check, artifact-repair, adapters, quality-dashboard, "
       "trust, feature-truth, incremental-manifest, contract-check, preflight, task-brief, "
       "change-summary, missing-links, quality-trends, check-doc-symbols, check-invariants, "
       "check-adr-links, check-no-internal-json, check-ast-field-usage, coverage, manage, adr, "
       "layers, quality-baseline, findings-baseline, landmines, invariants, doc-symbols, "
       "inspect, help]",
       "vellix [OPTIONS] <COMMAND>"},
      {{"adr", "--no-stale-warning"},
       "'vellix adr' requires a subcommand but one was not provided\n  [subcommands: init, add, "
       "list, accept, reject, deprecate, supersede, check, help]",
       "vellix adr [OPTIONS] <COMMAND>"},
      {{"--no-stale-warning", "stats", "--no-stale-warning"},
       "the argument '--no-stale-warning' cannot be used multiple times",
       "vellix stats [OPTIONS]"},
      {{"index-rollback", "X"},
       "unexpected argument 'X' found",
       "vellix index-rollback [OPTIONS] --snapshot <SNAPSHOT>"},
      {{"index-prune", "--keep", "-1"},
       "invalid value '-1' for '--keep <KEEP>': invalid digit found in string",
       "vellix index-prune [OPTIONS]"},
      {{"chunk-health", "--strict=false"},
       "unexpected value 'false' for '--strict' found; no more were expected",
       "vellix chunk-health [OPTIONS]"},
      {{"quality-dashboard", "--write=true"},
       "unexpected value 'true' for '--write' found; no more were expected",
       "vellix quality-dashboard [OPTIONS]"},
      {{"workflow-bench", "--replay"}, "unexpected argument '--replay' found", "vellix workflow-bench [OPTIONS]"},
      {{"change-plan", "--output-format", "json", "--target", "A"},
       "unexpected argument '--output-format' found",
       "vellix change-plan [OPTIONS] --target <TARGET>"},
      {{"ingest", "--format", "lcov"},
       "the following required arguments were not provided:\n  --input <INPUT>",
       "vellix ingest [OPTIONS] --format <FORMAT> --input <INPUT>"},
      {{"task-brief", "--file", "a.rs"},
       "the following required arguments were not provided:\n  --goal <GOAL>",
       "vellix task-brief [OPTIONS] --goal <GOAL>"},
      {{"missing-links", "--max-items", "5x"},
       "invalid value '5x' for '--max-items <MAX_ITEMS>': invalid digit found in string",
       "vellix missing-links [OPTIONS]"},
      {{"check-ast-field-usage", "--format", "json"},
       "unexpected argument '--format' found",
       "vellix check-ast-field-usage [OPTIONS]"},
      {{"check-adr-links", "extra"}, "unexpected argument 'extra' found", "vellix check-adr-links [OPTIONS]"},
      {{"inspect"}, "the following required arguments were not provided:\n  <PATH>", "vellix inspect [OPTIONS] <PATH>"},
      {{"inspect", "a.vx", "b.vx"}, "unexpected argument 'b.vx' found", "vellix inspect [OPTIONS] <PATH>"},
      {{"--", "stats"}, "unexpected argument 'stats' found", "vellix [OPTIONS] <COMMAND>"},
  };
  // Repeats are counted per option, not per spelling or position: `--force --clean` is reported as
  // `--force` used twice, `-o a --output b` as `--output` used twice, and a global flag given
  // before and after `stats` also counts as two. When several required arguments are absent they
  // are listed together, as `explain-relation` shows with from, kind and to. The row with the long
  // subcommand list has to be edited whenever a top-level command is added, renamed or moved, with
  // `help` staying last.
  for (const auto& c : cases) expect_usage_error(c);
}

// Text options must hold valid UTF-8, while path options keep the raw bytes, since a file name on
// disk need not be valid text. Changing an option from path to text would therefore make it refuse
// names that it accepts today.
TEST(CliTopLevel, InvalidUtf8TextIsRefusedButPathsPassThrough) {
  // The literal is split because a hex escape takes in as many hex digits as follow it. Written as
  // one piece, the final `b` would become part of the escape, giving a value too large for a char.
  const std::string bad =
      "a\xff"
      "b";
  auto text = run({"change-plan", "--target", bad});
  ASSERT_FALSE(text.ok());
  // This message names neither the option nor the bad value, so only the usage line tells which
  // command was being parsed.
  EXPECT_EQ(text.error().text, usage_error("invalid UTF-8 was detected in one or more arguments",
                                           "vellix change-plan [OPTIONS] --target <TARGET>"));
  auto path = run({"stats", "--graph", bad});
  ASSERT_TRUE(path.ok());
  // Comparing with a path built from the same bytes shows that nothing was replaced or dropped on
  // the way. `std::get` throws if the variant holds another command, which fails the test.
  EXPECT_EQ(std::get<cmd::Stats>(path.value().command).graph, Path(bad));
  auto unknown = run({"stats", "--gr\xff"});
  ASSERT_FALSE(unknown.ok());
  // An unknown option has to be quoted in the message, so its invalid byte is shown as the
  // three-byte UTF-8 form of the replacement character U+FFFD. The error text thus stays valid
  // UTF-8 even when the input was not.
  EXPECT_EQ(unknown.error().text,
            usage_error("unexpected argument '--gr\xEF\xBF\xBD' found", "vellix stats [OPTIONS]"));
}

// Help and version come back through the error side of the result, although they are not failures.
// A caller tells them apart by the stream and the status: stdout with 0 for a page that was asked
// for, stderr with 2 when the command line was incomplete. Code that treated each result that is
// not ok as a failure would give `--help` the wrong exit status.
TEST(CliHelp, VersionAndHelpGoToStdout) {
  struct Case {
    std::vector<std::string> argv;
    Stream stream;
    int status;
  };
  // The last four rows cover calls that stop too early: no words at all, and commands that need a
  // nested one. Both spellings of the doc tree command are listed, so the hyphenated form must be
  // recognised and then found incomplete. Since an unknown word would also end in a usage error,
  // it is the `doc-tree outline` row of the parse table that proves the spelling is accepted.
  const std::vector<Case> cases = {
      {{"--version"}, Stream::Stdout, 0},
      {{"-V"}, Stream::Stdout, 0},
      {{"--version", "update"}, Stream::Stdout, 0},
      {{"--help"}, Stream::Stdout, 0},
      {{"-h"}, Stream::Stdout, 0},
      {{"help"}, Stream::Stdout, 0},
      {{"help", "rebuild"}, Stream::Stdout, 0},
      {{"stats", "-h"}, Stream::Stdout, 0},
      {{}, Stream::Stderr, 2},
      {{"adr"}, Stream::Stderr, 2},
      {{"doc_tree"}, Stream::Stderr, 2},
      {{"doc-tree"}, Stream::Stderr, 2},
  };
  for (const auto& c : cases) {
    auto r = run(c.argv);
    ASSERT_FALSE(r.ok()) << joined(c.argv);
    EXPECT_EQ(r.error().stream, c.stream) << joined(c.argv);
    EXPECT_EQ(r.error().status, c.status) << joined(c.argv);
  }
  // The root's `--version` wins over whatever follows, so the `update` after it is not run or
  // checked for its own options. The expected string carries the program version and has to change
  // together with it.
  EXPECT_EQ(run({"--version", "update"}).error().text, "vellix 1.0.16\n");
  EXPECT_EQ(run({"-V"}).error().text, "vellix 1.0.16\n");
}

// Checks the root page row by row instead of as one block, so a mismatch names the command
// concerned. The order of the table is part of the check. A new command needs a row here at the
// place where the grammar declares it; a missing row would go unnoticed in this test, because the
// loop looks only for the names it is given.
TEST(CliHelp, RootHelpListsTheCommandsInOrderWithTheirAbouts) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"rebuild", "Rebuild the dependency graph from source"},
      {"update", "Download and install the latest vellix CLI and MCP binaries"},
      {"blast-radius", "Show blast radius of an entity or file"},
      {"deps", "Show what an entity depends on (forward dependencies)"},
      {"rdeps", "Show what depends on an entity (reverse dependencies)"},
      {"stats", "Print statistics about the dependency graph"},
      {"export", "Export the graph in DOT or Markdown format"},
      {"diff", "Compare two graph snapshots"},
      {"explain-relation", "Explain whether a specific relation exists and which analyzer produced it"},
      {"reachability", "Check whether an entity is on an entry-point path and directly tested"},
      {"list", "List entities of a specific kind"},
      {"features", "Show feature status (completion, phase, related crates)"},
      {"feature-catalog", "Export the canonical feature and tag catalog"},
      {"check-tags", "Validate @feature tags — find orphaned tags and untagged features"},
      {"check-layers", "Report architectural layering declared in the managed layer registry"},
      {"check-quality", "Check graph quality against structural gates and the ratchet baseline"},
      {"affected-tests",
       "Print a `cargo test` invocation covering all tests affected by the given changed files.  Reuses blast-radius "
       "analysis"},
      {"search",
       "Natural-language search over code entities and design/docs markdown. Returns ranked `file:line` hits; Zudoda "
       "does the reasoning"},
      {"context-pack", "Build a bounded LLM context pack for an entity, file, or search query"},
      {"doc_tree", "Inspect the generated DocTree hierarchy for code and documentation"},
      {"index-health", "Report generated index artifact health and schema versions"},
      {"chunk-health", "Report chunk quality metrics over the generated DocTree corpus"},
      {"change-plan", "Build a dry-run change plan for a proposed change"},
      {"ingest", "Ingest external build/test/coverage records (file-based; no process spawning)"},
      {"workflow-bench", "Run a workflow benchmark suite of structural regression checks"},
      {"partial-rebuild-plan",
       "Compute the partial-rebuild plan from the previous snapshot's incremental manifest vs. the current workspace"},
      {"contract-graph",
       "Extract the contract graph (API routes, configs, env vars, schema fields, doc/feature promises) from the "
       "active vellix"},
      {"index-snapshot", "List all snapshot directories with their manifest metadata"},
      {"index-rollback", "Roll back the active snapshot pointer to a previous snapshot"},
      {"index-diff", "Diff two snapshots' graphs"},
      {"index-prune", "Prune snapshot directories beyond the retention policy"},
      {"index-check", "Validate graph, DocTree, search, cache, and metadata consistency"},
      {"artifact-repair", "Diagnose or repair generated artifact corruption"},
      {"adapters", "Inspect adapter support tiers and diagnostics"},
      {"quality-dashboard", "Summarize quality budgets, contracts, health, and adapter support"},
      {"trust", "Compact verdict for whether current generated data can be trusted"},
      {"feature-truth", "Reconcile feature checklist state against code, docs, and evidence"},
      {"incremental-manifest", "Report the slice-level incremental rebuild manifest"},
      {"contract-check", "Verify public JSON/MCP contract classifications and schema policy"},
      {"preflight", "Preflight changed files with blast radius, tests, and release surfaces"},
      {"task-brief", "Route a natural-language goal to the best workflow recipe and first steps"},
      {"change-summary", "Summarize a change set as a review-oriented PR summary (Markdown/JSON)"},
      {"missing-links", "Report graph entities that are captured but weakly linked"},
      {"quality-trends", "Non-failing missing-link trend summary for graph quality review"},
      {"check-doc-symbols",
       "Scan `docs/**/*.md` for backtick-wrapped qualified Rust paths and fail on any that don't resolve against the "
       "current dependency graph. Item 10 of the AI guardrail plan — reuses the resolver engine behind "
       "`check-symbols`"},
      {"check-invariants",
       "Cross-reference managed invariants against `debug_assert_invariant!` call sites and the test graph. Item 5 of "
       "the AI guardrail plan"},
      {"check-adr-links", "Validate managed ADR records and their code citations. Item 7 of the AI guardrail plan"},
      {"check-no-internal-json", "Enforce configured internal JSON restrictions"},
      {"check-ast-field-usage", "Verify PellanQL `*Stmt` fields are read by their executor handler"},
      {"coverage", "Spec-ID ↔ test coverage map (item 4 of the AI guardrail plan)"},
      {"manage",
       "Read-only cross-surface aggregator for the managed workspace policy surfaces (Feature Pack 1). Not a parent "
       "namespace — the surfaces are flat top-level commands (`adr`, `layers`, `quality-baseline`, `landmines`, "
       "`invariants`, `doc-symbols`)"},
      {"adr", "Manage Architecture Decision Records in the binary ADR registry"},
      {"layers", "Manage architecture-layer policy in the binary layer registry"},
      {"quality-baseline", "Review and accept the graph quality baseline into the binary registry"},
      {"findings-baseline", "Review and accept known findings into the binary findings baseline"},
      {"landmines", "Manage the structured landmine registry"},
      {"invariants", "Manage the structured invariant registry"},
      {"doc-symbols", "Manage the structured doc-symbol allowlist"},
      {"inspect",
       "Decode a `VXB1` binary artifact to JSON for debugging. Artifacts are stored in an opaque binary container by "
       "default; this is the operator-facing escape hatch (\"opaque by default, not undebuggable\"). Prints the "
       "container header plus the decoded body"},
  };
  const std::string help = run({"--help"}).error().text;
  // A bare call shows the same page, on stderr.
  EXPECT_EQ(run({}).error().text, help);
  // The search begins at this heading so that a command name occurring earlier on the page, for
  // instance in the introductory text, cannot be taken for its row.
  std::size_t at = help.find("Commands:\n");
  ASSERT_NE(at, std::string::npos);
  for (const auto& [name, about] : table) {
    // The two spaces in front and the one behind make the match a whole name at the start of its
    // column. Without the leading spaces `layers` would also match inside `check-layers`, and
    // `deps` inside `rdeps`.
    const std::string line = "  " + name + " ";
    const auto pos = help.find(line, at);
    ASSERT_NE(pos, std::string::npos) << name;
    const auto end = help.find('\n', pos);
    const std::string row = help.substr(pos, end - pos);
    // Only the end of the row is compared, so the padding between name and description may change
    // with the longest name without breaking the table. This also means that a description has to
    // stay on a single line, since the row was cut at the first newline.
    EXPECT_EQ(row.substr(row.size() - about.size()), about) << name;
    // Moving the start past the row just found is what enforces the order: a command printed
    // earlier than its place in the table is no longer found, and the assertion above fails with
    // its name.
    at = end;
  }
  // The hyphenated spelling parses but must stay off the page, which lists the command as
  // `doc_tree`. A description that happened to mention the hyphenated form would trip this check
  // as well.
  EXPECT_EQ(help.find("doc-tree"), std::string::npos);
  EXPECT_NE(help.find("      --workspace <WORKSPACE>  Workspace root directory (default: current "
                      "directory) [default: .]\n"),
            std::string::npos);
  EXPECT_NE(help.find("  -V, --version "), std::string::npos);
}

TEST(CliHelp, SubcommandHelpShowsItsOwnArguments) {
  // Help text is read from the error side, as for the root page. The checks below look for what
  // must be missing as well as what must be shown: `--clean` works as a second name for `--force`
  // but is not advertised, and the root's `--version` is not inherited by subcommands, which
  // agrees with `stats -V` being refused.
  const std::string rebuild = run({"rebuild", "--help"}).error().text;
  EXPECT_NE(rebuild.find("Rebuild every slice and generated corpus even if inputs appear unchanged"),
            std::string::npos);
  EXPECT_EQ(rebuild.find("--clean"), std::string::npos);
  EXPECT_EQ(rebuild.find("--version"), std::string::npos);
  // `help rebuild` has to match the `--help` page, that is, the long form and not the one printed
  // by `-h`.
  EXPECT_EQ(run({"help", "rebuild"}).error().text, rebuild);
  // The placeholder is `<REF>` and not `<SINCE>`, so the value name of this option is not simply
  // its own name in capitals as it is for `--limit <LIMIT>`.
  EXPECT_NE(run({"check-tags", "--help"}).error().text.find("      --since <REF>  "), std::string::npos);
  EXPECT_NE(run({"feature-truth", "--help"}).error().text.find("--since <REF>"), std::string::npos);

  // -h shows the about, --help the long about.
  const std::string second = "`--suite prescriptive` validates the prescriptive layer";
  const std::string short_help = run({"workflow-bench", "-h"}).error().text;
  const std::string long_help = run({"workflow-bench", "--help"}).error().text;
  // Calling `rfind` with position 0 can match only at the very start, so a result of 0 means that
  // the page begins with this text. The short page has the sentence without a full stop and then a
  // blank line. The long page has the full stop and continues with a second paragraph, so the two
  // texts are separate and both need an edit when the wording changes.
  EXPECT_EQ(short_help.rfind("Run a workflow benchmark suite of structural regression checks\n\n", 0), 0u);
  EXPECT_EQ(short_help.find(second), std::string::npos);
  EXPECT_EQ(long_help.rfind("Run a workflow benchmark suite of structural regression checks.\n\n" + second, 0), 0u);

  // One page is compared in full to fix the layout that the other checks skip. Descriptions start
  // two columns after the longest option: `--no-stale-warning` ends at column 24 with its indent,
  // so each text begins after 26 characters. Adding a longer option to this command shifts every
  // row. Defaults are appended in brackets for options that take a value, and the global flag
  // comes after the command's own options with `--help` last.
  EXPECT_EQ(run({"export", "--help"}).error().text,
            "Export the graph in DOT or Markdown format\n"
            "\n"
            "Usage: vellix export [OPTIONS]\n"
            "\n"
            "Options:\n"
            "      --format <FORMAT>   Output format: \"dot\" or \"markdown\" [default: dot]\n"
            "      --graph <GRAPH>     Path to the graph JSON file [default: .vellix/graph.vx]\n"
            "      --no-stale-warning  Suppress the one-line staleness warning that "
            "snapshot-backed reads print to stderr when generated data lags the workspace\n"
            "  -h, --help              Print help\n");
}

// These tests skip the parser and build the matches by hand, to reach states that a parsed command
// line would have been refused for. The conversion reports one missing field at a time, in a fixed
// order, and does not gather them as the parser does.
TEST(CliConversion, MissingValuesNameTheFirstFieldInOrder) {
  {
    ArgMatches m;
    auto r = Cli::from_arg_matches(m);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), parser::missing_argument("workspace"));
    EXPECT_EQ(r.error().message, "the following required argument was not provided: workspace");
  }
  {
    ArgMatches m;
    // With the workspace present the next missing field is reported. It is a plain on/off flag, so
    // an absent flag is an error for the conversion and is not read as false. Whatever fills the
    // matches has to store a value even when the user did not type the flag.
    m.push("workspace", Path("."));
    auto r = Cli::from_arg_matches(m);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "the following required argument was not provided: no_stale_warning");
  }
  struct Case {
    std::string subcommand;
    std::string message;
  };
  // Names are matched exactly: a different case, a shortened name and the hyphenated `doc-tree`
  // are all unrecognised here. As `doc-tree outline` does parse from a command line, the alias has
  // to be replaced by `doc_tree` before the conversion sees it. For `search` the first complaint
  // is about `limit`, because a missing query is allowed and becomes an empty list. `adr` is
  // known, but fails for want of its own nested command.
  const std::vector<Case> cases = {
      {"rebuild", "the following required argument was not provided: output"},
      {"search", "the following required argument was not provided: limit"},
      {"doc-tree", "the subcommand 'doc-tree' wasn't recognized"},
      {"Rebuild", "the subcommand 'Rebuild' wasn't recognized"},
      {"rebuil", "the subcommand 'rebuil' wasn't recognized"},
      {"adr", "a subcommand is required but one was not provided"},
  };
  for (const auto& c : cases) {
    ArgMatches m;
    m.set_subcommand(c.subcommand, ArgMatches{});
    auto r = Commands::from_arg_matches(m);
    ASSERT_FALSE(r.ok()) << c.subcommand;
    EXPECT_EQ(r.error().message, c.message) << c.subcommand;
  }
  ArgMatches none;
  auto r = Commands::from_arg_matches(none);
  ASSERT_FALSE(r.ok());
  // With no subcommand set at all, the kind is checked instead of the message, so callers can tell
  // this case from an unrecognised name without comparing text.
  EXPECT_EQ(r.error().kind, ErrorKind::MissingSubcommand);
}

// The conversion changes the matches it is given: values are moved out, not copied. Whoever needs
// the matches afterwards has to read them first.
TEST(CliConversion, TakesFieldsByIdAndConsumesTheSubcommand) {
  ArgMatches root;
  ArgMatches check;
  check.push("format", std::string("json"));  // not a field of check-adr-links: ignored
  root.set_subcommand("check-adr-links", std::move(check));
  auto first = Commands::from_arg_matches(root);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), Commands(cmd::CheckAdrLinks{}));
  // The first call took the subcommand away, so the same object now looks as if none had ever been
  // set. The error is the ordinary one for a missing subcommand, with no hint that it was used
  // before.
  auto second = Commands::from_arg_matches(root);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, "a subcommand is required but one was not provided");

  // A verb that is not a registry verb leaves `command` of feature-catalog absent.
  ArgMatches fc;
  // Values are pushed with the type under which the field is held: a `Path` for `graph` and a
  // string for `format`. The id alone is not enough, as the death test below shows.
  fc.push("graph", Path("g"));
  fc.push("format", std::string("text"));
  fc.set_subcommand("frob", ArgMatches{});
  ArgMatches top;
  top.set_subcommand("feature-catalog", std::move(fc));
  auto catalog = Commands::from_arg_matches(top);
  ASSERT_TRUE(catalog.ok());
  // The unknown verb is dropped without an error because the nested command is optional here, in
  // contrast to `adr`. From a real command line this state does not arise, since the parser
  // already refuses `feature-catalog frobnicate` as an unrecognised subcommand.
  EXPECT_EQ(catalog.value(), Commands(cmd::FeatureCatalog{.graph = "g", .format = "text"}));
}

// A conversion error carries no command of its own, so the rendered text uses the root usage line
// even for a field that belongs to a subcommand. Rendering adds the `error: ` prefix, the usage
// line and the closing hint around the bare message.
TEST(CliConversion, ExtractionErrorsRenderAgainstTheRootUsage) {
  EXPECT_EQ(format_cli_error(parser::missing_argument("crate_name")),
            "error: the following required argument was not provided: crate_name\n\n"
            "Usage: vellix [OPTIONS] <COMMAND>\n\n"
            "For more information, try '--help'.\n");
}

// A missing value is returned as an error, but a value of the wrong type ends the process, since
// it can only come from a grammar and a conversion that disagree. GoogleTest runs suites whose
// name ends in `DeathTest` before the others, so the suffix should be kept.
TEST(CliConversionDeathTest, AKindMismatchIsAProgrammingFault) {
  ArgMatches deps;
  deps.push("entity", std::string("x"));
  deps.push("graph", std::string("not held as a path"));
  ArgMatches root;
  root.set_subcommand("deps", std::move(deps));
  // The statement runs in a child process, so the abort does not end the test run. The second
  // argument is a pattern searched for in what the child writes to stderr, which keeps an
  // unrelated crash from passing.
  EXPECT_DEATH((void)Commands::from_arg_matches(root), "'graph' is not held as a path");
}

// Every command of the grammar, given its required arguments, parses and converts; its help works
// with -h and --help. This keeps the declarations and the typed values in step.
TEST(CliGrammar, EveryCommandPathParsesAndConverts) {
  // Counts the paths of length one. The root itself is in the list with an empty path and nested
  // commands have longer ones, so neither is counted.
  std::size_t top_level = 0;
  for (const auto& entry : command_paths()) {
    const parser::Command& c = *entry.command;
    if (entry.path.size() == 1) ++top_level;
    for (const char* h : {"-h", "--help"}) {
      // The path is copied because the help word is appended to it, and the entry is needed
      // unchanged for the second spelling and for the parse below.
      auto words = entry.path;
      words.push_back(h);
      auto r = run(words);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().stream, Stream::Stdout) << joined(words);
      EXPECT_EQ(r.error().status, 0) << joined(words);
    }
    // The root and the commands that demand a nested one cannot succeed on their own, so they are
    // tested for help only. Their nested commands come up as entries with longer paths. A command
    // whose nested part is optional, such as `feature-catalog`, is still parsed by itself.
    if (entry.path.empty() || c.subcommand_required) continue;
    auto words = entry.path;
    for (const auto& a : c.args) {
      if (!a.required) continue;
      // Makes up the simplest value that the type accepts: `1` for both integer types, the first
      // allowed word for an enumeration and `v` for the rest. An enumeration needs at least one
      // possible value, because `front()` on an empty list is undefined. A new value type that
      // refuses `v` needs its own branch here.
      std::string v = a.type == parser::ValueType::Unsigned || a.type == parser::ValueType::Signed
                          ? "1"
                          : (a.type == parser::ValueType::Enum ? a.possible_values.front() : "v");
      // Positionals are added bare and take their places in declaration order. Options go in by
      // long name, so a required option has to have one.
      if (a.is_positional()) {
        words.push_back(v);
      } else {
        words.push_back("--" + a.long_name);
        words.push_back(v);
      }
    }
    auto r = run(words);
    ASSERT_TRUE(r.ok()) << joined(words) << "\n" << r.error().text;
    // For a nested path the command held at the top is still the first word, so a path that starts
    // with `adr` has to report `adr`. This catches a conversion that succeeds but produces the
    // wrong alternative.
    EXPECT_EQ(r.value().command.name(), entry.path.front()) << joined(words);
  }
  // Guards against a command being added or lost unnoticed. When the number changes on purpose,
  // the help table and the subcommand list in the usage errors need the same change.
  EXPECT_EQ(top_level, 59u);
}

}  // namespace
}  // namespace vellix::cli
