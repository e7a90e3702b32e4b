/*
 * Builds the answer to a workflow_guide request: JSON recipes that tell an MCP client which tools
 * to call, with which arguments and in what order. Nothing here runs a tool or a command; the
 * steps are data, and angle-bracket texts such as "<changed file>" are blanks for the client to
 * fill in. Small builders turn literals into steps, lists and recipes, and one function per topic
 * puts them together. handle_workflow_guide builds the whole list, keeps the recipes that match
 * the topic, and wraps them with shared prerequisites, rules and a closing gate call. No state is
 * kept between requests.
 */
#include "vellix_mcp_core/mcp/workflow_guide.hpp"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "vellix_mcp_core/mcp/output.hpp"

namespace vellix::mcp::workflow_guide {
namespace {

// ---------------------------------------------------------------------------------------------
// Record builders. Every object is built member by member: insertion order is output order.

// The `arguments` of a tool-call step: `action` first, then the step's own members.
class Args {
 public:
  // Setting `action` in the constructor puts it ahead of the other members, and no Args can exist
  // without one. An action that needs nothing else is passed as a plain temporary, as in
  // Args("repin").
  explicit Args(std::string_view action) { o_.set("action", json::Value(action)); }
  // The setters return an lvalue reference so that they can be chained. A chain therefore ends in
  // an lvalue even when it began as a temporary, which is why callers wrap it in std::move:
  // without that, the by-value Args parameter of tool_step would be copied from the chain instead
  // of moved.
  Args& text(std::string_view key, std::string_view value) { return put(key, json::Value(value)); }
  // Writes JSON true, not the text "true", because the Flag read in translate.hpp adds its flag
  // only for a JSON true. There is no counterpart for false: a flag that is not wanted is simply
  // left out.
  Args& yes(std::string_view key) { return put(key, json::Value(true)); }
  // Writes a JSON number, not its text. The parameter is unsigned, so a recipe is expected to pass
  // small non-negative literals such as the 12 used for `max_items`.
  Args& count(std::string_view key, unsigned n) { return put(key, json::Value(n)); }
  // Wraps the single value in an array, since `files` is a list even when the recipe shows one
  // placeholder: one_path("files", "<changed file>") gives "files": ["<changed file>"]. A bare
  // string there would teach the client the wrong shape.
  Args& one_path(std::string_view key, std::string_view value) {
    json::Array a;
    a.emplace_back(value);
    return put(key, json::Value(std::move(a)));
  }
  // Callable only on an expiring Args, because it moves the object out and leaves the builder
  // spent. A named Args needs std::move first, as in tool_step; the direct result of
  // gate_preflight() does not.
  json::Object take() && { return std::move(o_); }

 private:
  // The one place where members are added after construction. Members appear in the output in the
  // order of the chained calls, so reordering a chain changes the JSON text the client sees.
  Args& put(std::string_view key, json::Value v) {
    o_.set(std::string(key), std::move(v));
    return *this;
  }
  // Holds `action` from construction on; the setters add behind it until take() moves it out.
  json::Object o_;
};

// GuideStep, tool-call form.
json::Value tool_step(std::string_view tool, Args arguments, std::string_view why) {
  // A tool step carries no `kind` member, which is how a reader tells it from the external-command
  // form. `arguments` is meant to be sent as it stands once the placeholders are filled, so its
  // keys must be ones the named tool accepts.
  json::Object o;
  o.set("tool", json::Value(tool));
  o.set("arguments", json::Value(std::move(arguments).take()));
  o.set("why", json::Value(why));
  return json::Value(std::move(o));
}

// GuideStep, external-command form.
json::Value command_step(std::string_view command, std::string_view why) {
  // `kind` marks a step that the client has to run in a shell, outside the MCP session. It has no
  // `tool` or `arguments`, so code that walks the steps must check which form it holds before
  // reading either.
  json::Object o;
  o.set("kind", json::Value("external_command"));
  o.set("command", json::Value(command));
  o.set("why", json::Value(why));
  return json::Value(std::move(o));
}

// Makes a JSON array of strings in the order given. Notes, rules and checklist entries go through
// here, so they are plain strings with no `why` beside them, unlike steps.
json::Value texts(std::initializer_list<std::string_view> items) {
  json::Array a;
  a.reserve(items.size());
  for (std::string_view s : items) a.emplace_back(s);
  return json::Value(std::move(a));
}

// Elements of an initializer_list are const, so each step is copied into the array and cannot be
// moved. The order of the list is the order in which the client is told to work.
json::Value steps(std::initializer_list<json::Value> items) { return json::Value(json::Array(items)); }

// The five parts that every recipe has. The recipes fill it with a braced list, so the order of
// the fields is part of the contract: swapping two of the string_view fields would still compile
// and would mix up their texts.
struct Recipe {
  // The value that a requested topic is compared with, and the name printed in the summary text.
  // It must equal the recipe's entry in WORKFLOW_GUIDE_RECIPE_TOPICS, or the topic is advertised
  // under a name that finds nothing.
  std::string_view id;
  // The three views own no text. Whatever they point to must live until recipe() has returned;
  // literals do, and packaging_change keeps its composed string in a local for this reason.
  std::string_view title;
  std::string_view when;
  json::Value steps;
  json::Value notes;
};

// The four lists that the change-type recipes add between `steps` and `notes`.
struct Checklist {
  // Filled by position like Recipe. All four fields have the same type, so the compiler cannot
  // notice two lists given in the wrong order.
  json::Value success_criteria;
  json::Value expected_outputs;
  // Bare command strings to repeat while iterating. Most of them repeat a command from the steps
  // through a shared constant, but a few appear only here, such as "cargo fmt --check" in
  // cli_output_change.
  json::Value rerun_commands;
  json::Value rules;
};

// GuideRecipe with five keys, or nine when `extra` is given.
json::Value recipe(Recipe r, Checklist* extra = nullptr) {
  // Turns the parts into the final object, moving the JSON lists out of both arguments. The
  // Checklist behind `extra` is left moved-from, so a caller must not read it or pass it again.
  json::Object o;
  o.set("id", json::Value(r.id));
  o.set("title", json::Value(r.title));
  o.set("when", json::Value(r.when));
  o.set("steps", std::move(r.steps));
  // A null pointer means that the four keys are absent, not present and empty. Clients can
  // therefore tell a general recipe from a change-type one by looking for `success_criteria`.
  if (extra) {
    o.set("success_criteria", std::move(extra->success_criteria));
    o.set("expected_outputs", std::move(extra->expected_outputs));
    o.set("rerun_commands", std::move(extra->rerun_commands));
    o.set("rules", std::move(extra->rules));
  }
  // Set after the optional lists because insertion order is output order; moving this line above
  // the `if` would put `notes` ahead of `success_criteria` in the nine-key form.
  o.set("notes", std::move(r.notes));
  return json::Value(std::move(o));
}

// Lets a recipe write its checklist as a second braced list, which cannot initialise a pointer and
// so selects this overload. Passing &extra then selects the pointer form, so the call does not
// recurse. The parameter lives until the call returns, which is long enough for its lists to be
// moved out.
json::Value recipe(Recipe r, Checklist extra) { return recipe(std::move(r), &extra); }

// Shared by the prerequisites and by the recipes that ask for a rebuild, so that the client sees
// the same command text in each place.
constexpr std::string_view kRebuild = "vellix --workspace . rebuild";
// Used by post_edit_validation and graph_behavior_change; the latter gives it both as a step and
// as a command to rerun.
constexpr std::string_view kStandaloneTests = "cargo test --workspace --no-default-features --features standalone";
// The registry that the packaging texts name first among the publishing channels.
constexpr std::string_view kRustRegistry = "crates.io";

// The base of each preflight call in the guide: {"action": "preflight", "worktree": true, "gate":
// true}. `worktree` makes the working tree the source of the changes, so no file list is given.
// yes() returns a reference into a temporary that dies with the expression, so the result must be
// returned by value; std::move avoids a copy. A caller that chains more, such as max_items, needs
// its own std::move again.
Args gate_preflight() { return std::move(Args("preflight").yes("worktree").yes("gate")); }

// ---------------------------------------------------------------------------------------------
// The recipes, in list order.

json::Value endpoint_impact() {
  // The steps hand results on: the first two find an endpoint ID, and the next three need that
  // exact ID or the handler symbol in place of the placeholder. The blast_radius call also asks
  // for a scoped context, whose handle the scoped_context recipe uses. affected_tests comes last
  // because it needs the files that the edit changed.
  return recipe(
      {"endpoint_impact", "Endpoint Impact", "Use when changing or investigating an HTTP endpoint.",
       steps({
           tool_step("vellix_context", std::move(Args("list").text("kind", "endpoint")),
                     "Enumerate captured endpoint IDs. Copy the exact ID from the result."),
           tool_step("vellix_context",
                     std::move(Args("search")
                                   .text("query", "<endpoint or behavior>")
                                   .text("intent", "endpoint")
                                   .text("kind", "endpoint")),
                     "Use when the endpoint list is large or the route label is not known."),
           tool_step(
               "vellix_impact",
               std::move(
                   Args("blast_radius").text("entity", "<exact endpoint ID>").yes("explain").yes("scoped_context")),
               "Get the combined impact view with provenance and create a scoped context for "
               "follow-up reads."),
           tool_step("vellix_impact", std::move(Args("deps").text("entity", "<handler symbol or exact endpoint ID>")),
                     "Read forward impact: handler, services, storage, configuration, and other code the "
                     "endpoint relies on."),
           tool_step("vellix_impact", std::move(Args("rdeps").text("entity", "<handler symbol or exact endpoint ID>")),
                     "Read reverse wiring: router registration, tests, docs, or other references."),
           tool_step("vellix_impact", std::move(Args("affected_tests").one_path("files", "<changed file>")),
                     "After editing, ask for the focused test command for the changed file set."),
       }),
       texts({
           "For HTTP routes, deps is usually the interesting path for what could break downstream.",
           "For HTTP routes, rdeps is often small because code usually does not call the route directly.",
           "If no METHOD /path endpoint entity exists, run search/list for the handler function or class "
           "and target that symbol.",
       })});
}

json::Value entity_impact() {
  // blast_radius appears twice, once with `entity` and once with `file`, because the two are
  // alternatives: the blast target in translate.hpp is exactly one of them. Merging the steps into
  // one call with both keys would teach a call that fails.
  return recipe(
      {"entity_impact", "Entity Or File Impact",
       "Use when changing a function, type, trait, module, config surface, or file.",
       steps({
           tool_step("vellix_context",
                     std::move(Args("search").text("query", "<thing to change>").text("intent", "implementation")),
                     "Find the likely entity or file when the exact ID is not known."),
           tool_step("vellix_context", std::move(Args("list").text("kind", "<entity kind>")),
                     "Enumerate exact IDs for a known kind before impact work."),
           tool_step("vellix_impact",
                     std::move(Args("blast_radius").text("entity", "<exact entity ID>").yes("explain")),
                     "See affected code, tests, docs, and release surfaces for the target entity."),
           tool_step("vellix_impact",
                     std::move(Args("blast_radius").text("file", "<workspace-relative file>").yes("explain")),
                     "Use file form when the edit spans multiple entities or the exact symbol is not available."),
           tool_step("vellix_context",
                     std::move(Args("context_pack").text("entity", "<exact entity ID>").count("max_items", 12)),
                     "Gather a bounded working set of related code, tests, docs, and snippets."),
       }),
       texts({
           "Use deps for what the entity pulls in and rdeps for who uses it.",
           "Use file blast radius when a file-level refactor affects several symbols.",
       })});
}

json::Value pre_edit() {
  // The first step sends the client back to this guide with the topic "entity_impact". That string
  // must stay equal to the id of the entity_impact recipe; after a rename on one side only,
  // following the step would end in the unknown-topic error.
  return recipe(
      {"pre_edit", "Pre-Edit Planning", "Use before proposing or making code changes.",
       steps({
           tool_step("vellix_context", std::move(Args("workflow_guide").text("topic", "entity_impact")),
                     "Pick the impact path that matches the target."),
           tool_step("vellix_context",
                     std::move(Args("context_pack")
                                   .text("query", "<user request>")
                                   .text("intent", "feature")
                                   .count("max_items", 12)),
                     "Build a bounded context packet when the target is still described as a feature or behavior."),
           tool_step(
               "vellix_impact",
               std::move(
                   Args("blast_radius").text("file", "<file you expect to edit>").yes("explain").yes("scoped_context")),
               "Scope likely effects before editing and get a follow-up scoped context handle."),
       }),
       texts({
           "Run the guide before reading large parts of the repository.",
           "Use scoped context follow-ups instead of broad repeated searches once blast radius is known.",
       })});
}

json::Value post_edit_validation() {
  // Runs from narrow to broad: focused tests, the gate, the link check, the whole workspace, and
  // the rebuild last, so that the new snapshot describes the finished change. The gate step adds
  // max_items to the shared arguments, which makes the chain an lvalue and is why it is wrapped in
  // std::move here and not in the recipes that use gate_preflight() bare.
  return recipe({"post_edit_validation", "Post-Edit Validation",
                 "Use after making source, test, docs, or registry changes.",
                 steps({
                     tool_step("vellix_impact", std::move(Args("affected_tests").one_path("files", "<changed file>")),
                               "Get the focused test command for the changed file set."),
                     tool_step("vellix_impact", std::move(gate_preflight().count("max_items", 12)),
                               "Run the pre-commit gate over the working tree: rolls up impact, tests, affected "
                               "surfaces, and staleness, and returns a structured gate_status. No need to hand-list "
                               "changed files."),
                     tool_step("vellix_validate", Args("missing_links"),
                               "Check for weak links between handlers, docs, features, tests, and implementation."),
                     command_step(kStandaloneTests, "Run the workspace tests with the local standalone feature set."),
                     command_step(kRebuild, "Refresh the generated snapshot after the implementation is complete."),
                 }),
                 texts({
                     "Run focused tests before broad workspace tests.",
                     "After rebuilding, call vellix_session repin in long-lived MCP sessions.",
                 })});
}

json::Value scoped_context() {
  // Every step takes the same `<ctx id>`, the handle returned by a blast_radius call made with
  // scoped_context set, as endpoint_impact and pre_edit do. Dispose stands last because it frees
  // the handle that the other steps need.
  return recipe(
      {"scoped_context", "Scoped Context Follow-Up", "Use after blast_radius returns a scoped_context handle.",
       steps({
           tool_step("vellix_context", std::move(Args("scoped_context_summary").text("id", "<ctx id>")),
                     "Re-read the scoped context manifest, outline, and stats."),
           tool_step("vellix_context",
                     std::move(Args("scoped_context_search").text("id", "<ctx id>").text("query", "<term>")),
                     "Search only inside the blast-radius-selected context."),
           tool_step("vellix_context",
                     std::move(Args("scoped_context_node").text("id", "<ctx id>").text("node_id", "<node id>")),
                     "Read one selected node, including source text when available."),
           tool_step("vellix_context",
                     std::move(Args("scoped_context_neighbors").text("id", "<ctx id>").text("node_id", "<node id>")),
                     "Walk parent, child, and sibling nodes without loading the whole corpus."),
           tool_step("vellix_context", std::move(Args("scoped_context_dispose").text("id", "<ctx id>")),
                     "Free the handle early when finished."),
       }),
       texts({
           "Scoped contexts are held in memory by the current MCP server process.",
           "If source files or the graph change, create a new scoped context from blast_radius.",
       })});
}

json::Value maintenance() {
  // The first two steps must stay first and in this order: the rebuild writes the snapshot, repin
  // makes the session read it, and the checks after them would otherwise report on stale code.
  // `status` comes next, so the client knows which surfaces are configured before it reads the
  // results, and index_check precedes the registry checks that depend on a sound index.
  return recipe(
      {"maintenance", "Maintain Vellix Data Health",
       "Run periodically in your development lifecycle — before a release, after a large refactor, or on a schedule — "
       "to keep vellix's registries, ADRs, feature tags, and generated artifacts reconciled with the code.",
       steps({
           command_step(kRebuild,
                        "Every check below reads the generated snapshot; refresh it first or the results describe "
                        "stale code."),
           tool_step("vellix_session", Args("repin"), "Point the live MCP session at the snapshot you just rebuilt."),
           tool_step("vellix_manage", Args("status"),
                     "See which managed policy surfaces are configured (managed/legacy/none + counts) so you know "
                     "which checks are meaningful in this workspace."),
           tool_step("vellix_validate", std::move(Args("index_check").yes("strict")),
                     "Deep graph/DocTree/search/cache/metadata integrity check; run before trusting the downstream "
                     "registry checks."),
           tool_step("vellix_validate", Args("adr_links"),
                     "Ensure ADR citations resolve to real code and no record is `superseded` without a "
                     "`superseded_by`. Fix statuses with vellix_adr accept/reject/deprecate/supersede (ADRs are "
                     "superseded, never deleted)."),
           tool_step("vellix_validate", Args("invariants"),
                     "Reconcile the invariant registry with `debug_assert_invariant!` sites and the test graph. "
                     "Attach/retire with vellix_invariants link/deprecate/reactivate."),
           tool_step("vellix_landmines", Args("check"),
                     "Confirm every landmine still links a guarding invariant/test/ADR (tripwire-not-ticket); `remove` "
                     "only when the code it referenced is gone."),
           tool_step("vellix_feature", Args("check_tags"),
                     "Catch unknown/typo'd `@feature` tags, untagged explicit features, inferred candidates, and "
                     "suggested checklist candidates to triage."),
           tool_step("vellix_validate", Args("feature_truth"),
                     "Reconcile feature-catalog claims against code, docs, and evidence; reports contradictions and "
                     "stale claims."),
           tool_step("vellix_validate", Args("layers"),
                     "Validate crate dependencies against the managed layer policy (skips cleanly if none)."),
           tool_step("vellix_validate", Args("doc_symbols"),
                     "Verify backticked Rust paths in docs/** resolve against the graph; prune obsolete allowlist "
                     "entries with vellix_doc_symbols."),
           tool_step("vellix_validate", Args("missing_links"),
                     "Surface weak traceability links across handlers, docs, features, tests, and implementation."),
           tool_step("vellix_validate", Args("contract_check"),
                     "Validate public JSON/MCP contract classifications and schema-compatibility policy (a release "
                     "gate)."),
           tool_step("vellix_validate", Args("quality"),
                     "Run the quality ratchet against the accepted baseline. Review movement with "
                     "vellix_quality_baseline diff and accept intentional changes; investigate regressions."),
           tool_step("vellix_validate", Args("coverage"),
                     "Check the spec-ID ↔ test coverage map; fix orphaned #[spec] tags and triage uncovered "
                     "requirements."),
       }),
       texts({
           "These are read-only gates. Unconfigured surfaces report `skipped`, not an error — that is expected, not a "
           "failure.",
           "Remediate findings with the per-surface tools: vellix_adr, vellix_invariants, vellix_landmines, "
           "vellix_doc_symbols, vellix_quality_baseline, and vellix_feature (catalog_*). Every mutating verb accepts "
           "dry_run — preview the registry diff first.",
           "After remediation, re-run `vellix rebuild` and vellix_session repin so the next pass reads current truth.",
           "Wire the vellix_validate gates into CI so this maintenance pass runs on every change, not only before "
           "releases.",
       })});
}

json::Value mcp_surface_change() {
  // Named once because each command is used twice, as a step with its reason and as a bare entry
  // in rerun_commands; the two lists then cannot drift apart.
  constexpr std::string_view kSmoke = "cargo test -p vellix_mcp_core --test smoke";
  constexpr std::string_view kDocsInSync = "cargo test -p vellix_mcp_core --test docs_in_sync";
  // In the source the notes close the first braced list and the checklist follows, but in the
  // output recipe() places the checklist between `steps` and `notes`. The same holds for the other
  // change-type recipes below.
  return recipe(
      {"mcp_surface_change", "MCP Surface Change",
       "Use when changing the MCP tool catalog, a tool's input schema, or a workflow-guide recipe/topic "
       "(crates/vellix_mcp_core).",
       steps({
           command_step(kSmoke,
                        "Verifies tools/list still advertises the expected catalog and every tool declares an "
                        "inputSchema."),
           command_step(kDocsInSync,
                        "Fails if a new tool name or workflow-guide topic is not documented in docs/mcp-server.md."),
           tool_step("vellix_impact", gate_preflight(),
                     "Reports the affected mcp_tool_schema / mcp_workflow_topic public surfaces and gates the "
                     "change."),
       }),
       texts({"WORKFLOW_GUIDE_RECIPE_TOPICS is the single source of truth; a unit test asserts it matches the recipe "
              "IDs."})},
      {texts({
           "smoke and docs_in_sync pass.",
           "Every advertised tool and workflow-guide topic is documented in docs/mcp-server.md.",
           "The gate is clean (or only advisory warnings).",
       }),
       texts({
           "tools/list reflects the change; workflow_guide topic=all lists any new topic.",
           "preflight affected_public_surfaces includes mcp_tool_schema / mcp_workflow_topic items.",
       }),
       texts({kSmoke, kDocsInSync}),
       texts({
           "Every advertised tool and workflow-guide topic MUST be documented in docs/mcp-server.md (docs_in_sync "
           "enforces it).",
           "Keep input_schema flat: the Anthropic API rejects a top-level oneOf/anyOf/allOf. Enforce per-action "
           "required fields in the handler.",
           "Gate failures are returned as structured content, not transport errors.",
       })});
}

json::Value cli_output_change() {
  // Appears both as the first step and in rerun_commands.
  constexpr std::string_view kCoreTests = "cargo test -p vellix_core";
  // The second step is a pattern, not a command to run as it stands: `<command>` has to be
  // replaced by the subcommand whose output changed.
  return recipe(
      {"cli_output_change", "CLI Output Change",
       "Use when changing CLI command help, human text output, or JSON output (crates/vellix_core/src/lib and the "
       "rendering helpers).",
       steps({
           command_step(kCoreTests,
                        "Runs the CLI integration tests and the JSON-shape stability tests that pin the cli_json "
                        "contract."),
           command_step("vellix --workspace . <command> --format json",
                        "Eyeball the JSON shape for the changed command; confirm additions are additive."),
           tool_step("vellix_impact", gate_preflight(),
                     "Reports affected cli_help / cli_text_output / cli_json_output surfaces."),
       }),
       texts({"Staleness/gate warnings go to stderr; never interleave them into JSON on stdout."})},
      {texts({
           "CLI integration + JSON-shape tests pass.",
           "docs/usage.md reflects new flags, text, or JSON fields.",
       }),
       texts({
           "The command's --format json output carries the new fields (additively).",
           "preflight affected_public_surfaces lists the cli_* surfaces.",
       }),
       texts({kCoreTests, "cargo fmt --check"}),
       texts({
           "cli_json output is a tracked contract: make additive changes only and bump schema_version for breaking "
           "shape changes.",
           "Reflect help/text changes in docs/usage.md.",
       })});
}

json::Value packaging_change() {
  // Appears both as the first step and as the only entry in rerun_commands.
  constexpr std::string_view kStubBuild = "cargo build --release -p pellan-vellix -p pellan-vellix-mcp";
  // Built at run time because the registry name is a constant of its own. The name is converted to
  // std::string so that + can join it to the literals, as a string_view does not join to a literal
  // that way.
  const std::string when = "Use when changing published artifact contents, install behavior, or the " +
                           std::string(kRustRegistry) +
                           "/npm/pip/brew/go stub trampolines (packaging/**, crates/vellix, crates/vellix-mcp).";
  // Holds the registry name from the same constant as `when`, so both texts change together.
  const std::string note = "release.yml triggers on a v* tag push; packages on " + std::string(kRustRegistry) +
                           "/npm/PyPI are immutable once published.";
  // `when` and `note` are passed as views of the locals above, which stay alive until this call
  // has built the recipe. Both steps are shell commands, and the workflow one must keep
  // dry_run=true: its `why` promises that nothing is published.
  return recipe(
      {"packaging_change", "Packaging Change", when,
       steps({
           command_step(kStubBuild, "Builds the stub trampolines that every published channel ships."),
           command_step("gh workflow run release.yml -f dry_run=true",
                        "Builds artifacts and runs the per-channel validate gate WITHOUT publishing."),
       }),
       texts({note})},
      {texts({
           "Published packages ship only prebuilt binaries — never engine source (the release smoke audit greps for "
           "engine markers).",
           "The stub trampolines build and exec the bundled binary; install smoke passes.",
       }),
       texts({
           "Release dry-run validate jobs are green for every enabled channel.",
           "preflight affected_public_surfaces lists package_contents items.",
       }),
       texts({kStubBuild}),
       texts({
           "Published packages MUST ship only prebuilt binaries, never implementation source (release smoke enforces "
           "this).",
           "A client-binary change requires cutting a v* tag to republish packages; a server/website-only change "
           "does not.",
           "RELEASE_CHANNELS (repo variable) gates which channels publish; unset means all channels.",
       })});
}

json::Value docs_only_change() {
  // Both steps are checks made through vellix_validate, with no build or test run, in line with
  // the rule that prose changes skip the code test matrix. The rerun entry is a shell command that
  // does not occur among the steps, so it has no shared constant.
  return recipe(
      {"docs_only_change", "Docs-Only Change",
       "Use when changing docs/** (or other prose) without touching a code contract.",
       steps({
           tool_step("vellix_validate", Args("doc_symbols"),
                     "Backticked Rust paths in docs/** must resolve against the graph; prune obsolete allowlist "
                     "entries."),
           tool_step("vellix_validate", Args("missing_links"),
                     "Surface weak feature/doc/implementation links the doc change might affect."),
       }),
       texts({"If the doc change documents a new CLI/MCP surface, switch to cli_output_change or mcp_surface_change "
              "instead."})},
      {texts({
           "check-doc-symbols is clean.",
           "No unnecessary code test matrix was run for a pure prose change.",
       }),
       texts({"doc_symbols reports no unresolved references."}),
       texts({"vellix --workspace . check-doc-symbols --format json"}),
       texts({
           "Do not run the full code test matrix for a docs-only change unless the docs encode a contract (CLI/MCP "
           "JSON shapes, packaging promises).",
           "Rebuild only when docs feed generated artifacts (feature index, ADR index).",
       })});
}

json::Value graph_behavior_change() {
  // Rebuild and repin lead, since a changed analyzer shows only in a new snapshot and the session
  // must read that snapshot before blast_radius can confirm anything. The full test suite is kept
  // for the end.
  return recipe(
      {"graph_behavior_change", "Graph Behavior Change",
       "Use when changing how the graph is built — analyzers, relations, blast-radius traversal (crates/vellix_core "
       "analyze/ and graph/).",
       steps({
           command_step(kRebuild, "Analyzer/relation changes only take effect in a fresh snapshot."),
           tool_step("vellix_session", Args("repin"), "Point the live MCP session at the rebuilt snapshot."),
           tool_step("vellix_impact",
                     std::move(Args("blast_radius").text("entity", "<representative entity>").yes("explain")),
                     "Confirm relations and traversal behave as intended on a representative entity, with "
                     "provenance."),
           tool_step("vellix_validate", Args("layers"), "Architecture layering must stay clean after graph changes."),
           command_step(kStandaloneTests, "Graph behavior is broadly depended on; run the full offline suite."),
       }),
       texts({"Use vellix_impact preflight --worktree to see affected tests + public surfaces for the change."})},
      {texts({
           "Rebuild succeeds and affected tests pass.",
           "Blast radius / provenance on a representative entity is correct.",
           "Architecture layering is clean.",
       }),
       texts({
           "blast_radius explain output shows the expected edges + provenance.",
           "index_check / layers are clean against the rebuilt snapshot.",
       }),
       texts({kRebuild, kStandaloneTests}),
       texts({
           "Rebuild and vellix_session repin after analyzer/relation changes — stale snapshots describe old "
           "behavior.",
           "Provenance round-trips: every emitted node/edge must carry its source location/analyzer.",
       })});
}

// ---------------------------------------------------------------------------------------------
// The answer

// "all" followed by every recipe topic, as listed to clients.
std::vector<std::string_view> advertised_topics() {
  // The list follows the order of the constant, not the order in which the recipes are built. The
  // alias "overview", which the handler also accepts, is not in it. The result holds views, not
  // copies of the names.
  std::vector<std::string_view> out{"all"};
  out.insert(out.end(), WORKFLOW_GUIDE_RECIPE_TOPICS.begin(), WORKFLOW_GUIDE_RECIPE_TOPICS.end());
  return out;
}

// Puts ", " before each item once there is some text: {"all", "pre_edit"} gives "all, pre_edit",
// one item stands without a comma, and an empty list gives an empty string.
std::string join(const std::vector<std::string_view>& items) {
  std::string out;
  for (std::string_view s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

json::Value prerequisites() {
  // Returns the same kind of array as a recipe's `steps`, so a client can read both alike. Repin
  // follows the rebuild because it has to pick up the snapshot that the rebuild made.
  return steps({
      command_step(kRebuild, "MCP reads the current generated snapshot; rebuild is intentionally a CLI operation."),
      tool_step("vellix_session", Args("repin"), "Use after a rebuild so the MCP session reads the active snapshot."),
  });
}

json::Value next_recommended_action() {
  // Written out by hand because its shape differs from a tool step: it says `reason` where a step
  // says `why`, and adds `confidence`. The arguments come from gate_preflight(), so the closing
  // advice matches the gate steps inside the recipes.
  json::Object o;
  o.set("tool", json::Value("vellix_impact"));
  o.set("arguments", json::Value(gate_preflight().take()));
  o.set("reason", json::Value("after following the recipe, validate the change against the pre-commit gate"));
  o.set("confidence", json::Value("high"));
  return json::Value(std::move(o));
}

}  // namespace

// The order here is the order in which "all" returns the recipes. A new recipe needs both a
// push_back here and an entry in WORKFLOW_GUIDE_RECIPE_TOPICS. If only the entry is added, the
// topic is advertised but requesting it gives the unknown-topic error; if only the push_back is
// added, the recipe works but is missing from the listed topics.
json::Array build_recipes() {
  json::Array out;
  // The size is only a capacity hint, so a mismatch with the number of recipes added below would
  // not lose any of them.
  out.reserve(WORKFLOW_GUIDE_RECIPE_TOPICS.size());
  out.push_back(endpoint_impact());
  out.push_back(entity_impact());
  out.push_back(pre_edit());
  out.push_back(post_edit_validation());
  out.push_back(scoped_context());
  out.push_back(maintenance());
  out.push_back(mcp_surface_change());
  out.push_back(cli_output_change());
  out.push_back(packaging_change());
  out.push_back(docs_only_change());
  out.push_back(graph_behavior_change());
  return out;
}

// Resolves the topic, selects the recipes, and returns either an error result or the summary text
// with the full guide. A bad topic is answered with a result, not an exception.
json::Value handle_workflow_guide(const json::Value& arguments) {
  const json::Value* requested = arguments.find("topic");
  // A missing topic, or one that is not a string, falls back to "all" without an error. A string
  // is taken as it is, with no trimming or change of case, so "Pre_Edit" will not match
  // "pre_edit".
  std::string topic = requested && requested->is_string() ? requested->as_string() : "all";
  // Built on every request, whatever the topic, so every answer costs the same work.
  json::Array recipes = build_recipes();
  // "overview" is an alias. It is rewritten before the selection, so the answer reports its topic
  // as "all".
  if (topic == "overview") topic = "all";

  json::Array selected;
  if (topic == "all") {
    // Takes the whole list at once and keeps its order; `recipes` is not used again.
    selected = std::move(recipes);
  } else {
    // Iterates by mutable reference so that a match can be moved out. `id` points into the recipe
    // being moved and is not touched after the move. The ids are all different, so at most one
    // recipe is selected although the loop runs to the end.
    for (json::Value& r : recipes) {
      const json::Value* id = r.find("id");
      if (id && id->is_string() && id->as_string() == topic) selected.push_back(std::move(r));
    }
  }
  // Made before the check because both outcomes need it: the error names the valid topics, and the
  // guide lists them.
  const std::vector<std::string_view> topics = advertised_topics();
  // Only an unknown topic can get here, since "all" selects the full list. For "deploy" the
  // message starts "unknown workflow_guide topic `deploy`; valid topics: all, " and goes on with
  // the recipe topics.
  if (selected.empty()) {
    return output::tool_error_result("unknown_workflow_guide_topic",
                                     "unknown workflow_guide topic `" + topic + "`; valid topics: " + join(topics));
  }

  // Holds views of the id strings owned by `selected`, so it may be used only until `selected` is
  // moved into the guide.
  std::vector<std::string_view> ids;
  // find() is used without a null check because recipe() sets `id` as a string on each object it
  // makes.
  for (const json::Value& r : selected) ids.push_back(r.find("id")->as_string());
  // A short summary that only counts and names the recipes; their steps are in the structured
  // guide. For the topic "pre_edit" it reads "Returned 1 recipe(s): pre_edit", and for "all" the
  // count is 11.
  std::string text = "Vellix MCP Workflow Guide\nReturned " + std::to_string(selected.size()) +
                     " recipe(s): " + join(ids) +
                     "\nUse the exact entity IDs returned by search/list. Rebuild outside MCP when source changes, "
                     "then call vellix_session repin.";

  json::Array topic_list;
  for (std::string_view t : topics) topic_list.emplace_back(t);
  json::Object guide;
  guide.set("guide_version", json::Value(1u));
  // The resolved topic, not the raw request: a missing topic and "overview" both show as "all"
  // here.
  guide.set("topic", json::Value(topic));
  guide.set("topics", json::Value(std::move(topic_list)));
  guide.set("prerequisites", prerequisites());
  // These apply to any topic and sit at the top level of the guide; they are separate from the
  // `rules` list that a change-type recipe carries.
  guide.set("rules", texts({
                         "Do not guess entity IDs; use vellix_context search or list, then copy the exact returned ID.",
                         "Use vellix_context for discovery and context; use vellix_impact for change propagation.",
                         "Prefer explain=true on blast_radius when deciding what to edit or test.",
                         "If an endpoint route label is not captured, target the handler symbol instead.",
                     }));
  guide.set("next_recommended_action", next_recommended_action());
  // This move ends the use of `selected`, and the views in `ids` go with it. It has to stay after
  // the summary text is built, which reads both.
  guide.set("recipes", json::Value(std::move(selected)));

  return output::tool_result(std::move(text), false, json::Value(std::move(guide)));
}

}  // namespace vellix::mcp::workflow_guide
