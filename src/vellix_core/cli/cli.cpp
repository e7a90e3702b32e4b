// cli — the root command and the top-level subcommands (first file of the module; see cli.hpp).
#include "vellix_core/cli/cli.hpp"

#include "base/cli/extract.hpp"
#include "base/version.hpp"

namespace vellix::cli {
namespace {

using parser::Arg;
using parser::ArgMatches;
using parser::Command;
using parser::Error;

// Default of both `rebuild --output` and the `--graph` option, so a rebuild and a later query meet
// at the same path when neither option is given. Splitting this into two constants would let them
// drift apart.
constexpr const char* kGraph = ".vellix/graph.vx";
constexpr const char* kGraphHelp = "Path to the graph JSON file";
constexpr const char* kFormatHelp = "Output format: text or json";
// This text and the next three are shared by check-tags, feature-truth and missing-links, which
// offer the same four filters: new, all, worktree and since. A change of wording here shows in the
// help of all three commands.
constexpr const char* kNewHelp = "Show only findings not accepted in findings-baseline";
constexpr const char* kAllHelp = "Show all findings, including accepted findings";
constexpr const char* kRestrictWorktreeHelp = "Restrict findings to files changed in the current Git working tree";
constexpr const char* kRestrictSinceHelp = "Restrict findings to files changed relative to this Git ref";
constexpr const char* kFilesHelp = "Comma-separated list of file paths (relative to workspace root)";
// Describes `--since` for preflight and change-summary, where the ref supplies the set of changed
// files. In the commands that use kRestrictSinceHelp the ref narrows the findings instead, hence
// the two texts.
constexpr const char* kSinceDiffHelp =
    "Derive the changed-file set from `git diff` against this ref, e.g. `origin/main`";
constexpr const char* kPerSectionHelp = "Maximum items to include per section";
// Shared by index-check, feature-truth and contract-check. The other `strict` flags in the grammar
// carry texts of their own because they fail on different conditions.
constexpr const char* kMediumFailHelp = "Treat medium findings as failures";

// These small builders keep the id, value type and default of a repeated option the same across
// commands. The id matters beyond the help text, because Commands::from_arg_matches fetches the
// parsed value under it.
Arg graph(const char* help = kGraphHelp) { return Arg::option("graph", help).path().def(kGraph); }
// Attaches no list of accepted values, so the grammar passes on whatever text was given. The
// default differs by command: export uses dot, change-summary markdown and workflow-bench json,
// while the rest keep text.
Arg format(const char* def = "text", const char* help = kFormatHelp) { return Arg::option("format", help).def(def); }
// The default is given as text, like something typed by the user, and belongs to an option
// declared unsigned; it must therefore read as a non-negative number, as "20" does.
Arg count(const char* id, const char* def, const char* help) { return Arg::option(id, help).unsigned_().def(def); }
// Has no default, so that a command can tell "no limit given" from a limit. deps and list use it
// for their `limit`.
Arg opt_count(const char* id, const char* help) { return Arg::option(id, help).unsigned_(); }
Arg flag(const char* id, const char* help) { return Arg::flag(id, help); }
Arg text(const char* id, const char* help) { return Arg::option(id, help); }
// One argument carries the whole list: `--files a.rs,b.rs` gives two values. affected-tests,
// preflight and change-summary share this form.
Arg files() { return Arg::option("files", kFilesHelp).split_at(','); }
Arg since(const char* help) { return Arg::option("since", help).value("REF"); }

// About text, ".", blank line, second paragraph.
std::string long_about(const std::string& about, const char* second) { return about + ".\n\n" + second; }

// Builds the long help from the short one, so the command must already have its about text when it
// comes in. The command is taken by value and returned, which lets a finished chain of `arg` calls
// be wrapped in one expression.
Command with_long(Command c, const char* second) {
  c.long_about = long_about(c.about, second);
  return c;
}

// For commands that do nothing without a verb of their own. feature-catalog does not use it,
// because it can run without a verb.
Command group(const char* name, const char* about) {
  Command c(name, about);
  c.verb_required();
  return c;
}

// Declares the root options and the 59 subcommands. Two things tie it to the rest of the file. The
// order of the `subcommand` calls must match the order of the variants in Commands, because
// Commands::name() uses the variant's index to look up the name here. The command names and
// argument ids must match those in Commands::from_arg_matches. A new command thus needs an entry
// here, a variant at the same position and a branch there.
Command top_level_grammar() {
  Command root("vellix", "Standalone dependency graph analyzer");
  root.version = kVersion;
  root.subcommand_required = true;
  root.help_when_bare = true;
  // The default of "." means that a parsed command line has a workspace even when the user names
  // none; Cli::from_arg_matches relies on this and treats a missing value as an error.
  root.arg(Arg::option("workspace", "Workspace root directory (default: current directory)").path().def("."));
  // Declared once on the root and global, instead of being repeated in the subcommands.
  // Cli::from_arg_matches reads it from the root's matches and copies it into the chosen command
  // if that has a field for it.
  root.arg(Arg::flag("no_stale_warning",
                     "Suppress the one-line staleness warning that snapshot-backed reads print to "
                     "stderr when generated data lags the workspace")
               .make_global());

  // 1-2: rebuild and update.
  root.subcommand(Command("rebuild", "Rebuild the dependency graph from source")
                      .arg(Arg::option("output", "Output file path").short_('o').path().def(kGraph))
                      .arg(text("profile",
                                "Rebuild profile to apply (default, ci, local-dev, secure, docs-heavy, "
                                "large-monorepo, mcp-low-token)"))
                      .arg(flag("emit_docs",
                                "Also write human-readable convenience copies INTO the analyzed source tree: "
                                "`docs/feature-index.md`, `docs/adr-index.md`, and per-crate `ZUDODA.md` "
                                "fragments. Off by default — generated analysis artifacts already live in "
                                "`.vellix/`, while managed registries live in `.vellix/registries/*.vx`, so "
                                "the default rebuild writes nothing outside `.vellix/` and never touches the "
                                "customer's tree. Opt in only if you want those generated docs committed "
                                "alongside source"))
                      .arg(flag("force",
                                "Rebuild every slice and generated corpus even if inputs appear "
                                "unchanged")
                               .hidden_alias("clean")));
  // `version` and `bin_dir` have no default in the grammar, although their help describes one. The
  // values are found out at run time (the latest release and the directory of the running binary),
  // so absence has to reach the command as absence.
  root.subcommand(Command("update", "Download and install the latest vellix CLI and MCP binaries")
                      .arg(text("version", "Release tag to install. Defaults to the latest GitHub release"))
                      .arg(text("bin_dir",
                                "Directory containing vellix and vellix-mcp. Defaults to the directory "
                                "containing the running vellix engine binary")
                               .path())
                      .arg(flag("dry_run", "Show the update plan without downloading or replacing binaries")));

  // 3-11: graph queries.
  root.subcommand(
      Command("blast-radius", "Show blast radius of an entity or file")
          .arg(Arg::positional("entity",
                               "Entity ID to check (e.g., \"StorageEngine\", "
                               "\"qdb_core::traits::StorageEngine\")"))
          .arg(text("file", "Check blast radius for all entities in a file"))
          .arg(graph())
          .arg(text("mode", "Output preset: conservative, test-selection, or release-notes").def("conservative"))
          .arg(flag("explain", "Include shortest explanation paths for the highest-signal impacts"))
          .arg(format()));
  // Takes an optional `limit`, which rdeps below does not offer. The help promises full counts in
  // JSON, so the limit is meant for what is listed and not for the totals.
  root.subcommand(Command("deps", "Show what an entity depends on (forward dependencies)")
                      .arg(Arg::positional("entity", "Entity ID").req())
                      .arg(graph())
                      .arg(opt_count("limit", "Maximum entities to print. JSON still includes total counts"))
                      .arg(format()));
  root.subcommand(Command("rdeps", "Show what depends on an entity (reverse dependencies)")
                      .arg(Arg::positional("entity", "Entity ID").req())
                      .arg(graph())
                      .arg(format()));
  root.subcommand(Command("stats", "Print statistics about the dependency graph").arg(graph()));
  // Passes its own default and help to the shared format builder, because neither text nor json is
  // a form this command offers.
  root.subcommand(Command("export", "Export the graph in DOT or Markdown format")
                      .arg(format("dot", "Output format: \"dot\" or \"markdown\""))
                      .arg(graph()));
  // `new` has no default and is not required: when it is left out the graph option supplies the
  // second snapshot, which is why the help of `graph` is replaced here too. `old` has no such
  // fallback and must be given.
  root.subcommand(Command("diff", "Compare two graph snapshots")
                      .arg(text("old", "Old graph JSON snapshot").path().req())
                      .arg(text("new", "New graph JSON snapshot. Defaults to `--graph`").path())
                      .arg(graph("Path to the current graph JSON file when `--new` is omitted"))
                      .arg(count("max_items", "20", "Maximum added/removed nodes or edges to show per section"))
                      .arg(format()));
  // A relation is named by its source, kind and target together, so the three are required
  // options. Being options and not positionals, they can come in a sensible order without the
  // caller having to remember one.
  root.subcommand(
      Command("explain-relation", "Explain whether a specific relation exists and which analyzer produced it")
          .arg(text("from", "Source entity ID or suffix").req())
          .arg(text("kind",
                    "Relation kind, e.g. Calls, Tests, EndpointHandler, or "
                    "feature-tagged-by")
                   .req())
          .arg(text("to", "Target entity ID or suffix").req())
          .arg(graph())
          .arg(format()));
  root.subcommand(Command("reachability", "Check whether an entity is on an entry-point path and directly tested")
                      .arg(Arg::positional("entity", "Entity ID or suffix to check").req())
                      .arg(graph())
                      .arg(format()));
  // The kind is required although it is an option, so there is no form that lists entities of all
  // kinds at once.
  root.subcommand(Command("list", "List entities of a specific kind")
                      .arg(text("kind",
                                "Entity kind: crate, module, file, trait, struct, enum, enumvariant, function, "
                                "typealias, constant, reexport, traitimpl, test, endpoint, frontend, config, "
                                "cli, env, doc, section, clause, feature, schemafield")
                               .req())
                      .arg(graph())
                      .arg(opt_count("limit", "Maximum entities to print. JSON still includes total counts"))
                      .arg(format()));

  // 12-17: features, checks and test selection.
  root.subcommand(Command("features", "Show feature status (completion, phase, related crates)")
                      .arg(text("phase", "Filter by phase (e.g., \"1\", \"13\", \"14\", \"pki-a\")"))
                      .arg(flag("incomplete", "Show only incomplete features"))
                      .arg(graph())
                      .arg(format()));
  // Built with plain Command and not with group(), so a verb may follow but need not. The graph
  // and format options belong to the catalog itself and are read by the branch in
  // Commands::from_arg_matches after the verb.
  root.subcommand(FeatureCatalogCommand::augment_subcommands(
      Command("feature-catalog", "Export the canonical feature and tag catalog").arg(graph()).arg(format())));
  // The ids `new` and `all` are separate flags with nothing here that ties them together, so both
  // values reach the command and the choice between them is made there.
  root.subcommand(Command("check-tags", "Validate @feature tags — find orphaned tags and untagged features")
                      .arg(graph())
                      .arg(format())
                      .arg(flag("new", kNewHelp))
                      .arg(flag("all", kAllHelp))
                      .arg(flag("worktree", kRestrictWorktreeHelp))
                      .arg(since(kRestrictSinceHelp)));
  // The long text is added round the finished command, since with_long reads the about text that
  // the constructor has set.
  root.subcommand(
      with_long(Command("check-layers", "Report architectural layering declared in the managed layer registry")
                    .arg(graph())
                    .arg(format()),
                "Succeeds with a skipped report when no managed registry or legacy `[[layer]]` entries "
                "exist. Fails with non-zero exit if configured layer rules are violated or any workspace "
                "crate is unassigned."));
  // Has no format option, unlike most of the checks near it. The baseline path has a default, so
  // the command receives a path even when the user has not named one, and `write_baseline` acts on
  // that same path option.
  root.subcommand(Command("check-quality", "Check graph quality against structural gates and the ratchet baseline")
                      .arg(graph())
                      .arg(text("baseline", "Baseline path. Counts in this registry are minimums; increases pass")
                               .path()
                               .def(".vellix/registries/quality-baseline.vx"))
                      .arg(flag("write_baseline", "Rewrite the baseline from the currently loaded graph and exit")));
  root.subcommand(Command("affected-tests",
                          "Print a `cargo test` invocation covering all tests affected by the given changed "
                          "files.  Reuses blast-radius analysis")
                      .arg(files())
                      .arg(graph())
                      .arg(count("max_items", "20", "Maximum tests to include"))
                      .arg(format()));

  // 18-22: search and corpus.
  root.subcommand(Command("search",
                          "Natural-language search over code entities and design/docs markdown. Returns "
                          "ranked `file:line` hits; Zudoda does the reasoning")
                      .arg(Arg::positional("query",
                                           "Query terms. Multiple words are OR-combined; quoted "
                                           "phrases are treated as exact")
                               .words())
                      .arg(count("limit", "10", "Maximum number of hits to return"))
                      .arg(text("intent",
                                "Bias query expansion toward an LLM task surface. Valid values: general, "
                                "implementation, tests, docs, feature, endpoint, config")
                               .def("general"))
                      .arg(text("kind", "Restrict hits to an entity/search-result kind substring"))
                      .arg(text("path", "Restrict hits to file paths containing this substring"))
                      .arg(text("chunk_role", "Restrict hits to an exact DocTree chunk_role metadata value"))
                      .arg(text("feature_phase", "Restrict hits to an exact feature_phase metadata value"))
                      .arg(text("feature_source", "Restrict hits to an exact feature_source metadata value"))
                      .arg(text("feature_state", "Restrict hits to an exact feature_state metadata value"))
                      .arg(text("doc_source_kind", "Restrict hits to an exact doc_source_kind metadata value"))
                      .arg(text("doc_code_language", "Restrict hits to docs containing this fenced code language"))
                      .arg(text("doc_has_code", "Restrict hits by doc_has_code metadata (true/false)"))
                      .arg(text("doc_has_table", "Restrict hits by doc_has_table metadata (true/false)"))
                      .arg(text("doc_has_list", "Restrict hits by doc_has_list metadata (true/false)"))
                      .arg(text("link_kind", "Restrict hits to DocTree nodes with this link kind"))
                      .arg(format())
                      .arg(text("index_dir",
                                "Path to the generated search data (`search.vx`). Defaults to the active "
                                "snapshot's `search.vx` under the workspace root")
                               .path())
                      .arg(flag("explain", "Emit a per-hit ranking-explanation payload")));
  root.subcommand(Command("context-pack", "Build a bounded LLM context pack for an entity, file, or search query")
                      .arg(text("entity", "Entity ID or suffix (e.g. StorageEngine)"))
                      .arg(text("file", "Workspace-relative file path"))
                      .arg(text("query",
                                "Natural-language search query. Mutually exclusive with `--entity` "
                                "and `--file`"))
                      .arg(count("max_items", "12", "Maximum items to include per section"))
                      .arg(text("intent", "Bias query expansion when `--query` is used").def("general"))
                      .arg(format())
                      .arg(graph())
                      .arg(text("index_dir", "Path to the generated search data (`search.vx`)").path()));
  // The declared name has an underscore, and the hyphen form is a hidden alias.
  // Commands::from_arg_matches compares with `doc_tree` alone, so it relies on the parser handing
  // back the declared name when the alias was typed; renaming the command means changing both
  // places.
  root.subcommand(DocTreeCommand::augment_subcommands(
      group("doc_tree", "Inspect the generated DocTree hierarchy for code and documentation")
          .alias_hidden("doc-tree")));
  root.subcommand(Command("index-health", "Report generated index artifact health and schema versions").arg(format()));
  // `index` has no default here, so the command receives an empty value when it is left out and
  // has to settle the corpus path itself.
  root.subcommand(Command("chunk-health", "Report chunk quality metrics over the generated DocTree corpus")
                      .arg(format())
                      .arg(text("index", "Path to the generated DocTree corpus").path())
                      .arg(flag("strict", "Exit non-zero when the chunk health score is below threshold")));

  // 23-27: change, ingest and benchmark.
  root.subcommand(Command("change-plan", "Build a dry-run change plan for a proposed change")
                      .arg(text("target", "Entity ID the change targets").req())
                      .arg(text("kind",
                                "Kind of change: edit_file, remove_symbol, rename_symbol, add_field, "
                                "remove_field")
                               .def("edit_file"))
                      .arg(text("hint", "Optional human hint describing the change"))
                      .arg(format()));
  // Here `format` names the format of the input and is required, so the shared format builder with
  // its text default cannot be used. The output format gets the id `output_format` with the usual
  // help and default.
  root.subcommand(Command("ingest", "Ingest external build/test/coverage records (file-based; no process spawning)")
                      .arg(text("format",
                                "Format of the input file: cargo-json, cargo-test-json, junit-xml, "
                                "lcov, cobertura")
                               .req())
                      .arg(text("input", "Path to the file to ingest").path().req())
                      .arg(text("output_format", kFormatHelp).def("text")));
  // Defaults to json, unlike the other reports with a text form. `suite` is neither required nor
  // given a default, so the command has to deal with its absence; `strict` decides whether a
  // failed fixture affects the exit code.
  root.subcommand(
      with_long(Command("workflow-bench", "Run a workflow benchmark suite of structural regression checks")
                    .arg(text("suite", "Benchmark suite to run. Currently: `prescriptive`"))
                    .arg(flag("strict", "Exit non-zero when any fixture fails (default: report and exit 0)"))
                    .arg(format("json")),
                "`--suite prescriptive` validates the prescriptive layer (task-brief routing and "
                "change-summary) against committed structural fixtures. The internal `--replay` MCP "
                "byte-cap gate is available only in dev-tools builds."));
  root.subcommand(Command("partial-rebuild-plan",
                          "Compute the partial-rebuild plan from the previous snapshot's "
                          "incremental manifest vs. the current workspace")
                      .arg(format()));
  root.subcommand(Command("contract-graph",
                          "Extract the contract graph (API routes, configs, env vars, schema "
                          "fields, doc/feature promises) from the active vellix")
                      .arg(format()));

  // 28-38: snapshots, artifacts and health.
  root.subcommand(
      Command("index-snapshot", "List all snapshot directories with their manifest metadata").arg(format()));
  root.subcommand(Command("index-rollback", "Roll back the active snapshot pointer to a previous snapshot")
                      .arg(text("snapshot", "The snapshot ID to activate").req())
                      .arg(format()));
  // The cursor is optional and has no default: its absence stands for the first page, and a later
  // call passes back what an earlier one returned.
  root.subcommand(Command("index-diff", "Diff two snapshots' graphs")
                      .arg(text("from", "Source snapshot ID").req())
                      .arg(text("to", "Target snapshot ID").req())
                      .arg(text("cursor", "Opaque pagination cursor returned by a previous call"))
                      .arg(format()));
  // Both limits have defaults, so a bare `index-prune` runs with 10 snapshots and 14 days.
  // Deleting is the default action as well; a preview has to be asked for with `dry_run`.
  root.subcommand(Command("index-prune", "Prune snapshot directories beyond the retention policy")
                      .arg(count("keep", "10", "Keep at least this many recent snapshots"))
                      .arg(count("keep_days", "14", "Keep snapshots younger than this many days"))
                      .arg(flag("dry_run", "Show what would be pruned without deleting anything"))
                      .arg(format()));
  root.subcommand(Command("index-check", "Validate graph, DocTree, search, cache, and metadata consistency")
                      .arg(format())
                      .arg(flag("strict", kMediumFailHelp)));
  // As with index-prune, the preview is the option and the repair is what happens without it.
  // Turning the flag round would change what existing scripts do.
  root.subcommand(Command("artifact-repair", "Diagnose or repair generated artifact corruption")
                      .arg(flag("dry_run", "Dry-run mode. Shows planned repairs without deleting artifacts"))
                      .arg(format()));
  root.subcommand(
      AdaptersCommand::augment_subcommands(group("adapters", "Inspect adapter support tiers and diagnostics")));
  root.subcommand(Command("quality-dashboard", "Summarize quality budgets, contracts, health, and adapter support")
                      .arg(format())
                      .arg(flag("write", "Persist the dashboard snapshot to .vellix/quality-dashboard.vx")));
  root.subcommand(Command("trust", "Compact verdict for whether current generated data can be trusted")
                      .arg(format())
                      .arg(count("max_items", "20", "Maximum stale path examples to include"))
                      .arg(graph()));
  // Offers strict together with the same four filters as check-tags. Here `strict` makes medium
  // findings count, whereas in missing-links it fails on a finding of any severity.
  root.subcommand(Command("feature-truth", "Reconcile feature checklist state against code, docs, and evidence")
                      .arg(format())
                      .arg(flag("strict", kMediumFailHelp))
                      .arg(flag("new", kNewHelp))
                      .arg(flag("all", kAllHelp))
                      .arg(flag("worktree", kRestrictWorktreeHelp))
                      .arg(since(kRestrictSinceHelp)));
  root.subcommand(Command("incremental-manifest", "Report the slice-level incremental rebuild manifest")
                      .arg(format())
                      .arg(flag("write", "Persist the current manifest to .vellix/incremental-manifest.vx")));

  // 39-44: gates and reports.
  root.subcommand(Command("contract-check", "Verify public JSON/MCP contract classifications and schema policy")
                      .arg(format())
                      .arg(flag("strict", kMediumFailHelp)));
  // The help asks for exactly one of files, worktree and since, but the grammar declares the three
  // as independent optional arguments. A command line with none or two of them can thus get
  // through parsing, and the rule has to be applied when the change source is resolved. In the
  // same way `strict` arrives as its own flag and does not set `gate` here.
  root.subcommand(
      with_long(Command("preflight", "Preflight changed files with blast radius, tests, and release surfaces")
                    .arg(files())
                    .arg(flag("worktree",
                              "Derive the changed-file set from the current Git working tree (staged, "
                              "unstaged, untracked, deleted, and renamed files)"))
                    .arg(since(kSinceDiffHelp))
                    .arg(flag("gate",
                              "Run as an opt-in pre-commit gate: compose staleness, affected surfaces, "
                              "focused tests, and validators, and exit non-zero on a blocking failure"))
                    .arg(flag("strict",
                              "Imply `--gate` and tighten thresholds: stale data and medium "
                              "validator findings become blocking failures"))
                    .arg(count("max_items", "20", kPerSectionHelp))
                    .arg(format())
                    .arg(graph()),
                "Exactly one changed-file source is required: an explicit `--files` list, `--worktree` "
                "(the current Git working tree), or `--since <ref>` (`git diff` against a reference)."));
  // Only the goal is required. A vague goal is not a parse error: by the help text it leads to a
  // `needs_more_info` answer. The other inputs match those that the workflow-bench fixtures pass
  // to the task brief, with the same limit of 20.
  root.subcommand(
      with_long(Command("task-brief", "Route a natural-language goal to the best workflow recipe and first steps")
                    .arg(text("goal", "The natural-language goal, e.g. \"change MCP tool output\"").req())
                    .arg(text("file", "Optional target file to sharpen routing and compose surfaces/tests"))
                    .arg(text("entity", "Optional target entity id to sharpen routing and compose surfaces"))
                    .arg(text("kind",
                              "Optional surface-kind hint, e.g. `cli_json_output` or "
                              "`mcp_tool_schema`"))
                    .arg(count("max_items", "20", kPerSectionHelp))
                    .arg(format())
                    .arg(graph()),
                "Composes existing surfaces (workflow recipes, public surfaces, preflight) into a bounded "
                "task brief. Returns `needs_more_info` for ambiguous goals instead of guessing. Optional "
                "`--file`/`--entity`/`--kind` sharpen the route and fill likely targets, expected tests, "
                "and affected surfaces."));
  // Takes the same three change sources as preflight, with the same rule stated in the help and
  // not in the grammar. It has no gate or strict option, and its default format is markdown, since
  // the result is meant to be pasted into a review.
  root.subcommand(
      with_long(Command("change-summary", "Summarize a change set as a review-oriented PR summary (Markdown/JSON)")
                    .arg(files())
                    .arg(flag("worktree", "Derive the changed-file set from the current Git working tree"))
                    .arg(since(kSinceDiffHelp))
                    .arg(count("max_items", "20", kPerSectionHelp))
                    .arg(format("markdown", "Output format: markdown or json"))
                    .arg(graph()),
                "Composes the worktree/since/files preflight, public surfaces, docs, features, recommended "
                "tests (with rationale), staleness, gate, and risks. Recommends tests and commands; it "
                "never runs tests, commits, pushes, or opens PRs. Exactly one of "
                "`--files`/`--worktree`/`--since`."));
  // Reports from low severity upwards by default, while quality-trends below starts at medium. The
  // same graph can therefore give different totals in the two commands until the same `severity`
  // is passed to both.
  root.subcommand(Command("missing-links", "Report graph entities that are captured but weakly linked")
                      .arg(count("max_items", "20", "Maximum findings to show per category"))
                      .arg(text("severity", "Minimum severity to report: low, medium, or high").def("low"))
                      .arg(text("category", "Filter by finding category or action area"))
                      .arg(format())
                      .arg(flag("strict", "Exit non-zero when any finding exists"))
                      .arg(flag("new", kNewHelp))
                      .arg(flag("all", kAllHelp))
                      .arg(flag("worktree", kRestrictWorktreeHelp))
                      .arg(since(kRestrictSinceHelp))
                      .arg(graph()));
  // Has no strict flag, in keeping with a report that is meant to inform and not to fail a build.
  // One number bounds both the categories and the examples within them: 10 allows up to 10
  // categories with up to 10 examples each.
  root.subcommand(Command("quality-trends", "Non-failing missing-link trend summary for graph quality review")
                      .arg(count("max_items", "10", "Maximum categories and examples to show"))
                      .arg(text("severity", "Minimum severity to summarize: low, medium, or high").def("medium"))
                      .arg(format())
                      .arg(graph()));

  // 45-59: lints, coverage, registries and the artifact decoder.
  root.subcommand(Command("check-doc-symbols",
                          "Scan `docs/**/*.md` for backtick-wrapped qualified Rust paths and fail on any that "
                          "don't resolve against the current dependency graph. Item 10 of the AI guardrail "
                          "plan — reuses the resolver engine behind `check-symbols`")
                      .arg(graph())
                      .arg(format()));
  root.subcommand(Command("check-invariants",
                          "Cross-reference managed invariants against `debug_assert_invariant!` call sites "
                          "and the test graph. Item 5 of the AI guardrail plan")
                      .arg(graph())
                      .arg(format()));
  // This command and the next declare no arguments of their own. Commands::from_arg_matches builds
  // their variants directly, so an argument added here would be accepted but not read until that
  // branch is changed too.
  root.subcommand(Command("check-adr-links",
                          "Validate managed ADR records and their code citations. Item 7 of the "
                          "AI guardrail plan"));
  root.subcommand(with_long(Command("check-no-internal-json", "Enforce configured internal JSON restrictions"),
                            "Projects opt in with `[validators.no_internal_json]` in root-level `vellix.toml`. Without "
                            "configured scan roots the check reports a skipped result instead of applying another "
                            "workspace's policy."));
  // The long text tells a user how to mark a field that is parsed on purpose but not consumed, so
  // it is part of how the check is used and should follow any change in that annotation.
  root.subcommand(
      with_long(Command("check-ast-field-usage", "Verify PellanQL `*Stmt` fields are read by their executor handler")
                    .arg(graph()),
                "Fails on any field that the parser populates but the handler silently ignores, so "
                "parser/executor field drift (the bug class behind the `CREATE PROGRAM ... SOURCE` "
                "hallucination) cannot land unnoticed. Fields legitimately parsed but not consumed should "
                "be annotated `/// @ast-unused(reason)` in the AST. See "
                "`design/adr/0016-ast-field-usage-gate.md`."));
  // Two kinds of finding are treated differently: an orphaned tag fails the command in either
  // mode, whereas an uncovered requirement fails it only with `strict`.
  root.subcommand(
      with_long(Command("coverage", "Spec-ID ↔ test coverage map (item 4 of the AI guardrail plan)")
                    .arg(text("kind",
                              "What to report coverage for. Currently only `spec` is supported; "
                              "`invariant` ships with item 5 of the plan")
                             .def("spec"))
                    .arg(graph())
                    .arg(flag("strict",
                              "Fail the command if any anchors are uncovered (in addition to "
                              "orphaned tags, which always fail). Off by default so CI can "
                              "ratchet toward full coverage incrementally"))
                    .arg(format()),
                "Scans `design/feature-registry/technical-spec/` for `<a id=\"…\"/>` anchors and "
                "cross-references them against `#[spec(\"…\")]` tags on test functions. Reports uncovered "
                "requirements and orphaned tags (typos). Exits non-zero on any orphaned tag — that's always "
                "a real bug. Uncovered requirements are reported but do NOT fail the command, because full "
                "coverage is an aspiration, not a gate."));
  // From here to doc-symbols the verbs are not listed in this file. group() makes a verb
  // mandatory, augment_subcommands adds the verbs, and the same class later reads the chosen verb
  // through nested(), so a group's grammar and its reader stay together.
  root.subcommand(ManageCommand::augment_subcommands(
      group("manage",
            "Read-only cross-surface aggregator for the managed workspace policy surfaces (Feature Pack "
            "1). Not a parent namespace — the surfaces are flat top-level commands (`adr`, `layers`, "
            "`quality-baseline`, `landmines`, `invariants`, `doc-symbols`)")));
  root.subcommand(
      AdrCommand::augment_subcommands(group("adr", "Manage Architecture Decision Records in the binary ADR registry")));
  root.subcommand(LayersCommand::augment_subcommands(
      group("layers", "Manage architecture-layer policy in the binary layer registry")));
  root.subcommand(QualityBaselineCommand::augment_subcommands(
      group("quality-baseline", "Review and accept the graph quality baseline into the binary registry")));
  // Separate from quality-baseline above: that one holds structural counts of the graph, this one
  // holds accepted findings, which the `new` and `all` filters of the finding reports refer to.
  root.subcommand(FindingsBaselineCommand::augment_subcommands(
      group("findings-baseline", "Review and accept known findings into the binary findings baseline")));
  root.subcommand(LandminesCommand::augment_subcommands(group("landmines", "Manage the structured landmine registry")));
  root.subcommand(
      InvariantsCommand::augment_subcommands(group("invariants", "Manage the structured invariant registry")));
  root.subcommand(
      DocSymbolsCommand::augment_subcommands(group("doc-symbols", "Manage the structured doc-symbol allowlist")));
  // The last subcommand, at index 58 when counting from 0. A command appended after it needs its
  // variant appended to Commands as well; one put in the middle shifts the index of all that
  // follow.
  root.subcommand(Command("inspect",
                          "Decode a `VXB1` binary artifact to JSON for debugging. Artifacts are stored in an "
                          "opaque binary container by default; this is the operator-facing escape hatch "
                          "(\"opaque by default, not undebuggable\"). Prints the container header plus the "
                          "decoded body")
                      .arg(Arg::positional("path",
                                           "Path to a `.vellix` artifact (graph.vx, doc_tree.vx, "
                                           "manifest.vx, current.vx, trends.log, …)")
                               .path()
                               .req()));
  return root;
}

using extract::as;
using extract::fields;

// Turns the result for one command's struct into a result for the Commands variant, so that the
// branches below can each be a single return. An error goes through with its own text.
template <typename S>
Result<Commands, Error> lift(Result<S, Error> r) {
  return as<Commands>(std::move(r));
}

// A variant that holds only its group's verb.
template <typename S, typename G>
Result<Commands, Error> nested(ArgMatches& m) {
  // `m` holds the matches of the group, so the group's class finds its own verb in it. A bad or
  // missing verb comes back as that class's error, before a variant is made.
  auto verb = G::from_arg_matches(m);
  if (!verb.ok()) return Err(std::move(verb).error());
  return Commands(S{std::move(verb).value()});
}

}  // namespace

// Saves writing the struct and member twice in the lists below. It ties the argument id to the
// member's name, so renaming a field in cmd means renaming the id in the grammar. It is undefined
// again after the one function that uses it.
#define F(S, name) VELLIX_FIELD(cmd::S, name)

// Maps the name of the chosen subcommand to its variant and moves the parsed values out of the
// matches, which are used up by this. The field lists repeat the ids declared in
// top_level_grammar. Since the names differ from one another, the order of the branches has no
// effect on the result; unlike the order in the grammar, it may be changed.
Result<Commands, Error> Commands::from_arg_matches(ArgMatches& matches) {
  // Takes the name and the subcommand's own matches out together. From here on `m` is the inner
  // set, so root options such as the workspace cannot be found through it.
  auto chosen = matches.remove_subcommand();
  if (!chosen) return Err(parser::missing_subcommand());
  const std::string& name = chosen->first;
  ArgMatches& m = chosen->second;

  if (name == "rebuild")
    return lift(fields(m, F(Rebuild, output), F(Rebuild, profile), F(Rebuild, emit_docs), F(Rebuild, force)));
  if (name == "update") return lift(fields(m, F(Update, version), F(Update, bin_dir), F(Update, dry_run)));
  if (name == "blast-radius")
    return lift(fields(m, F(BlastRadius, entity), F(BlastRadius, file), F(BlastRadius, graph), F(BlastRadius, mode),
                       F(BlastRadius, explain), F(BlastRadius, format)));
  if (name == "deps") return lift(fields(m, F(Deps, entity), F(Deps, graph), F(Deps, limit), F(Deps, format)));
  if (name == "rdeps") return lift(fields(m, F(Rdeps, entity), F(Rdeps, graph), F(Rdeps, format)));
  if (name == "stats") return lift(fields(m, F(Stats, graph)));
  if (name == "export") return lift(fields(m, F(Export, format), F(Export, graph)));
  // `new` is a C++ keyword, so the member is called `new_` and the field has to be spelled out to
  // keep the id `new`. The same applies to check-tags, feature-truth and missing-links.
  if (name == "diff")
    return lift(fields(m, F(Diff, old), extract::Field<cmd::Diff, std::optional<Path>>{"new", &cmd::Diff::new_},
                       F(Diff, graph), F(Diff, max_items), F(Diff, format)));
  if (name == "explain-relation")
    return lift(fields(m, F(ExplainRelation, from), F(ExplainRelation, kind), F(ExplainRelation, to),
                       F(ExplainRelation, graph), F(ExplainRelation, format)));
  if (name == "reachability")
    return lift(fields(m, F(Reachability, entity), F(Reachability, graph), F(Reachability, format)));
  if (name == "list") return lift(fields(m, F(List, kind), F(List, graph), F(List, limit), F(List, format)));
  if (name == "features")
    return lift(fields(m, F(Features, phase), F(Features, incomplete), F(Features, graph), F(Features, format)));
  // The one command that has options of its own and an optional verb, so neither lift nor nested
  // fits. The verb is read first and kept aside, then the options fill the struct, and last the
  // verb is put into it.
  if (name == "feature-catalog") {
    std::optional<FeatureCatalogCommand> verb;
    // Asks for the name without removing it, because having no verb is valid here.
    // from_arg_matches is called only when a known verb is present; otherwise `verb` stays empty
    // and no missing-subcommand error arises.
    if (const std::string* sub = m.subcommand_name(); sub != nullptr && FeatureCatalogCommand::has_subcommand(*sub)) {
      auto v = FeatureCatalogCommand::from_arg_matches(m);
      if (!v.ok()) return Err(std::move(v).error());
      verb = std::move(v).value();
    }
    auto rest = fields(m, F(FeatureCatalog, graph), F(FeatureCatalog, format));
    if (!rest.ok()) return Err(std::move(rest).error());
    cmd::FeatureCatalog out = std::move(rest).value();
    // An empty optional tells the command that the plain catalog was asked for.
    out.command = std::move(verb);
    return Commands(std::move(out));
  }
  if (name == "check-tags")
    return lift(fields(m, F(CheckTags, graph), F(CheckTags, format),
                       extract::Field<cmd::CheckTags, bool>{"new", &cmd::CheckTags::new_}, F(CheckTags, all),
                       F(CheckTags, worktree), F(CheckTags, since)));
  if (name == "check-layers") return lift(fields(m, F(CheckLayers, graph), F(CheckLayers, format)));
  if (name == "check-quality")
    return lift(fields(m, F(CheckQuality, graph), F(CheckQuality, baseline), F(CheckQuality, write_baseline)));
  if (name == "affected-tests")
    return lift(fields(m, F(AffectedTests, files), F(AffectedTests, graph), F(AffectedTests, max_items),
                       F(AffectedTests, format)));
  if (name == "search")
    return lift(fields(m, F(Search, query), F(Search, limit), F(Search, intent), F(Search, kind), F(Search, path),
                       F(Search, chunk_role), F(Search, feature_phase), F(Search, feature_source),
                       F(Search, feature_state), F(Search, doc_source_kind), F(Search, doc_code_language),
                       F(Search, doc_has_code), F(Search, doc_has_table), F(Search, doc_has_list), F(Search, link_kind),
                       F(Search, format), F(Search, index_dir), F(Search, explain)));
  if (name == "context-pack")
    return lift(fields(m, F(ContextPack, entity), F(ContextPack, file), F(ContextPack, query),
                       F(ContextPack, max_items), F(ContextPack, intent), F(ContextPack, format), F(ContextPack, graph),
                       F(ContextPack, index_dir)));
  // Compares with the declared name; the hyphen spelling exists in the grammar as an alias and has
  // no branch of its own.
  if (name == "doc_tree") return nested<cmd::DocTree, DocTreeCommand>(m);
  if (name == "index-health") return lift(fields(m, F(IndexHealth, format)));
  if (name == "chunk-health")
    return lift(fields(m, F(ChunkHealth, format), F(ChunkHealth, index), F(ChunkHealth, strict)));
  if (name == "change-plan")
    return lift(fields(m, F(ChangePlan, target), F(ChangePlan, kind), F(ChangePlan, hint), F(ChangePlan, format)));
  // `format` is the input format in this struct, unlike in the other commands, where it selects
  // the output.
  if (name == "ingest") return lift(fields(m, F(Ingest, format), F(Ingest, input), F(Ingest, output_format)));
  if (name == "workflow-bench")
    return lift(fields(m, F(WorkflowBench, suite), F(WorkflowBench, strict), F(WorkflowBench, format)));
  if (name == "partial-rebuild-plan") return lift(fields(m, F(PartialRebuildPlan, format)));
  if (name == "contract-graph") return lift(fields(m, F(ContractGraph, format)));
  if (name == "index-snapshot") return lift(fields(m, F(IndexSnapshot, format)));
  if (name == "index-rollback") return lift(fields(m, F(IndexRollback, snapshot), F(IndexRollback, format)));
  if (name == "index-diff")
    return lift(fields(m, F(IndexDiff, from), F(IndexDiff, to), F(IndexDiff, cursor), F(IndexDiff, format)));
  if (name == "index-prune")
    return lift(
        fields(m, F(IndexPrune, keep), F(IndexPrune, keep_days), F(IndexPrune, dry_run), F(IndexPrune, format)));
  if (name == "index-check") return lift(fields(m, F(IndexCheck, format), F(IndexCheck, strict)));
  if (name == "artifact-repair") return lift(fields(m, F(ArtifactRepair, dry_run), F(ArtifactRepair, format)));
  if (name == "adapters") return nested<cmd::Adapters, AdaptersCommand>(m);
  if (name == "quality-dashboard") return lift(fields(m, F(QualityDashboard, format), F(QualityDashboard, write)));
  if (name == "trust") return lift(fields(m, F(Trust, format), F(Trust, max_items), F(Trust, graph)));
  if (name == "feature-truth")
    return lift(fields(m, F(FeatureTruth, format), F(FeatureTruth, strict),
                       extract::Field<cmd::FeatureTruth, bool>{"new", &cmd::FeatureTruth::new_}, F(FeatureTruth, all),
                       F(FeatureTruth, worktree), F(FeatureTruth, since)));
  if (name == "incremental-manifest")
    return lift(fields(m, F(IncrementalManifest, format), F(IncrementalManifest, write)));
  if (name == "contract-check") return lift(fields(m, F(ContractCheck, format), F(ContractCheck, strict)));
  if (name == "preflight")
    return lift(fields(m, F(Preflight, files), F(Preflight, worktree), F(Preflight, since), F(Preflight, gate),
                       F(Preflight, strict), F(Preflight, max_items), F(Preflight, format), F(Preflight, graph)));
  if (name == "task-brief")
    return lift(fields(m, F(TaskBrief, goal), F(TaskBrief, file), F(TaskBrief, entity), F(TaskBrief, kind),
                       F(TaskBrief, max_items), F(TaskBrief, format), F(TaskBrief, graph)));
  if (name == "change-summary")
    return lift(fields(m, F(ChangeSummary, files), F(ChangeSummary, worktree), F(ChangeSummary, since),
                       F(ChangeSummary, max_items), F(ChangeSummary, format), F(ChangeSummary, graph)));
  if (name == "missing-links")
    return lift(fields(m, F(MissingLinks, max_items), F(MissingLinks, severity), F(MissingLinks, category),
                       F(MissingLinks, format), F(MissingLinks, strict),
                       extract::Field<cmd::MissingLinks, bool>{"new", &cmd::MissingLinks::new_}, F(MissingLinks, all),
                       F(MissingLinks, worktree), F(MissingLinks, since), F(MissingLinks, graph)));
  if (name == "quality-trends")
    return lift(fields(m, F(QualityTrends, max_items), F(QualityTrends, severity), F(QualityTrends, format),
                       F(QualityTrends, graph)));
  if (name == "check-doc-symbols") return lift(fields(m, F(CheckDocSymbols, graph), F(CheckDocSymbols, format)));
  if (name == "check-invariants") return lift(fields(m, F(CheckInvariants, graph), F(CheckInvariants, format)));
  // Nothing is taken from `m` for this command and the next, since neither declares an argument,
  // and so these two branches cannot fail.
  if (name == "check-adr-links") return Commands(cmd::CheckAdrLinks{});
  if (name == "check-no-internal-json") return Commands(cmd::CheckNoInternalJson{});
  if (name == "check-ast-field-usage") return lift(fields(m, F(CheckAstFieldUsage, graph)));
  if (name == "coverage")
    return lift(fields(m, F(Coverage, kind), F(Coverage, graph), F(Coverage, strict), F(Coverage, format)));
  if (name == "manage") return nested<cmd::Manage, ManageCommand>(m);
  if (name == "adr") return nested<cmd::Adr, AdrCommand>(m);
  if (name == "layers") return nested<cmd::Layers, LayersCommand>(m);
  if (name == "quality-baseline") return nested<cmd::QualityBaseline, QualityBaselineCommand>(m);
  if (name == "findings-baseline") return nested<cmd::FindingsBaseline, FindingsBaselineCommand>(m);
  if (name == "landmines") return nested<cmd::Landmines, LandminesCommand>(m);
  if (name == "invariants") return nested<cmd::Invariants, InvariantsCommand>(m);
  if (name == "doc-symbols") return nested<cmd::DocSymbols, DocSymbolsCommand>(m);
  if (name == "inspect") return lift(fields(m, F(Inspect, path)));
  // Reached when a subcommand is declared in the grammar but has no branch above. It then fails
  // with an error that names the command instead of running something else.
  return Err(parser::invalid_subcommand(name));
}

#undef F

// Gives the declared name and not what was typed, so a doc_tree command entered through its alias
// is still called `doc_tree`. Index 0 gives `rebuild` and index 58 gives `inspect`. If a variant
// and its grammar entry stood at different positions this would return another command's name with
// no error; `at` catches only an index past the end.
std::string_view Commands::name() const {
  // The variants stand in the declaration order of the subcommands.
  return root_command().subcommands.at(index()).name;
}

// Builds a new grammar on each call. Code in this file goes through root_command() instead, which
// keeps one.
parser::Command Cli::build_command() { return top_level_grammar(); }

// Reads the root options, then the subcommand, and fills `cli` once all three are there. An error
// thus returns before a partly filled value can get out.
Result<Cli, Error> Cli::from_arg_matches(ArgMatches& matches) {
  Cli cli;
  auto workspace = matches.remove_path("workspace");
  // Not an ordinary user error: the option has a default, so this answers matches that were not
  // made from this grammar.
  if (!workspace) return Err(parser::missing_argument("workspace"));
  auto no_stale_warning = matches.remove_flag("no_stale_warning");
  if (!no_stale_warning) return Err(parser::missing_argument("no_stale_warning"));
  // Works on the same matches as the two reads above, but removes the subcommand with its own set
  // of values and leaves the root options alone.
  auto command = Commands::from_arg_matches(matches);
  if (!command.ok()) return Err(std::move(command).error());
  cli.workspace = std::move(*workspace);
  cli.no_stale_warning = *no_stale_warning;
  cli.command = std::move(command).value();
  // Hands the global flag on to the command that was chosen, so that its code can read it without
  // access to Cli. It has to follow the assignment of `cli.command`, which would overwrite the
  // copied value. The cast gives std::visit the underlying std::variant.
  std::visit(
      [&](auto& chosen) {
        // Decided at compile time for each variant: one with a `no_stale_warning` member gets the
        // value, and for the others the branch is dropped. A command opts in by declaring the
        // member; no list has to be kept here.
        if constexpr (requires { chosen.no_stale_warning; }) chosen.no_stale_warning = cli.no_stale_warning;
      },
      static_cast<Commands::variant&>(cli.command));
  return cli;
}

// Builds the grammar on the first call and returns the same object afterwards, so parsing, names,
// usage text and the command list agree. The reference stays valid while the program runs
// normally. Code called while the grammar is being built must not call this function, because
// entering the initialization of a local static again is undefined behaviour.
const parser::Command& root_command() {
  static const parser::Command root = Cli::build_command();
  return root;
}

// Shows the usage line of the root, also when the error lies in the arguments of a subcommand,
// because an Error comes here without the command it arose in.
std::string format_cli_error(const Error& error) {
  const parser::Command& root = root_command();
  return parser::render_error(error.message, parser::render_usage(root, root.name));
}

// Works in two stages. The parser checks the arguments against the grammar, and what it returns on
// failure already is an Exit, which is passed on unchanged. Then the matches become a typed Cli,
// and an error there has to be turned into an Exit first. The function itself neither prints nor
// ends the process; the caller does that from the stream, code and text.
Result<Cli, parser::Exit> parse_cli(const std::vector<std::string>& args) {
  auto matches = parser::parse(root_command(), args);
  if (!matches.ok()) return Err(std::move(matches).error());
  auto cli = Cli::from_arg_matches(matches.value());
  if (!cli.ok()) {
    // Gives conversion errors the exit code 2 on stderr, with the message followed by the root
    // usage, so the caller can treat them like an Exit from the parser.
    return Err(parser::Exit{parser::Stream::Stderr, 2, format_cli_error(cli.error())});
  }
  return std::move(cli).value();
}

// Derived from the same grammar that parse_cli uses, so a subcommand added there appears in this
// list without further work.
std::vector<parser::CommandEntry> command_paths() { return parser::all_commands(root_command()); }

}  // namespace vellix::cli
