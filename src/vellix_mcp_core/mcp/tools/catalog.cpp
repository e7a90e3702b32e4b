/*
 * Produces the tool list that an MCP client reads and resolves tool and action names against the
 * same static tables, so what is advertised and what is looked up come from one place. Each table
 * row pairs a name and description with a function that builds the input schema, and those
 * functions chain calls on a small property builder whose call order becomes the JSON order. The
 * full list is assembled on first use and then kept for the life of the process. Its compact text
 * is either made from that tree or supplied ready-made by the program, which has to happen before
 * serving starts.
 */
#include "vellix_mcp_core/mcp/tools/catalog.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/json/write.hpp"
#include "base/text.hpp"
#include "vellix_mcp_core/mcp/workflow_guide.hpp"

namespace vellix::mcp::tools::catalog {
namespace {

// ---------------------------------------------------------------------------------------------
// Texts that several tools share, word for word.

constexpr std::string_view kOutputFormat = "Output format: text or json.";
// The bare form, used where the property name `format` already says the rest. The impact and
// manage tools take it.
constexpr std::string_view kTextOrJson = "text or json";
// Used by the impact and validate tools, where only some of the actions read the graph. The next
// text is the unqualified form that the surface tools get through surface_tail.
constexpr std::string_view kConsultedGraph = "Optional graph path override for actions that consult the graph.";
constexpr std::string_view kGraphOverride = "Optional graph path override.";
// The ADR schema uses this text and the next one directly, and the other surface tools get both
// through surface_tail, so a change of wording here reaches all six.
constexpr std::string_view kDryRun = "Preview the planned write without changing files.";
constexpr std::string_view kReadFormat = "Read actions only: text or json.";
// The prefix before the colon names the action a property belongs to. The schemas in this file use
// that convention because one flat property list serves all the actions of a tool.
constexpr std::string_view kLegacyInput = "import: legacy input path.";

// ---------------------------------------------------------------------------------------------
// Schema building blocks. Every object is built member by member, so insertion order is the
// serialized order.

json::Value typed(std::string_view type, std::string_view description) {
  // The order of the set calls is visible to clients: type first, then description. Reordering
  // them changes the bytes of the serialized list, which matters when a ready-made copy of that
  // text is in use.
  json::Object o;
  o.set("type", json::Value(type));
  o.set("description", json::Value(description));
  return json::Value(std::move(o));
}

// Announces an integer of at least 1, so a limit of 0 is outside the schema. The bound is only a
// statement to the client; nothing in this file checks an argument against it.
json::Value min_one_integer(std::string_view description) {
  json::Object o;
  o.set("type", json::Value("integer"));
  o.set("minimum", json::Value(1u));
  o.set("description", json::Value(description));
  return json::Value(std::move(o));
}

// The element schema of a string list. It has no description because the list that holds it
// carries one.
json::Value string_items() {
  json::Object o;
  o.set("type", json::Value("string"));
  return json::Value(std::move(o));
}

// No minimum length is declared, so an empty array fits the schema. A tool that needs at least one
// element says so in the description.
json::Value string_list(std::string_view description) {
  json::Object o;
  o.set("type", json::Value("array"));
  o.set("items", string_items());
  o.set("description", json::Value(description));
  return json::Value(std::move(o));
}

// The allowed values keep the order in which the caller wrote them. The description is separate
// text and is not derived from the values, so a new verb has to be added in both places: the enum
// to make it valid, the text to tell the client when to pick it.
json::Value enum_of(std::initializer_list<std::string_view> values, std::string_view description) {
  json::Array items;
  items.reserve(values.size());
  for (std::string_view v : values) items.emplace_back(v);
  json::Object o;
  o.set("type", json::Value("string"));
  o.set("enum", json::Value(std::move(items)));
  o.set("description", json::Value(description));
  return json::Value(std::move(o));
}

// The properties of one schema, in insertion order.
class Properties {
 public:
  // Returns the same object so that calls can be chained, and every other adder ends up here. On a
  // temporary `Properties()` the returned reference is good only until the end of the full
  // expression, so such a chain has to finish with schema() in the same statement.
  Properties& add(std::string_view name, json::Value property) {
    props_.set(std::string(name), std::move(property));
    return *this;
  }
  Properties& string(std::string_view name, std::string_view description) {
    return add(name, typed("string", description));
  }
  Properties& boolean(std::string_view name, std::string_view description) {
    return add(name, typed("boolean", description));
  }
  // Sets no lower bound, unlike positive(). The layer `level` uses it because it is an ordering
  // value and not a count, so the schema leaves 0 and negative numbers open.
  Properties& integer(std::string_view name, std::string_view description) {
    return add(name, typed("integer", description));
  }
  // For limits and page counts, where 0 would ask for nothing. The published type is still
  // "integer"; only the minimum is added.
  Properties& positive(std::string_view name, std::string_view description) {
    return add(name, min_one_integer(description));
  }
  Properties& strings(std::string_view name, std::string_view description) {
    return add(name, string_list(description));
  }

  // {type "object", properties, required ["action"]}; takes the properties over.
  json::Value schema() {
    // Only `action` is ever listed as required. What a single action needs besides, such as
    // `entity` for deps, depends on the action's value and is stated in the descriptions alone, so
    // the code that runs the action has to check it.
    json::Object o;
    o.set("type", json::Value("object"));
    // Moves the properties out, so schema() is the last call on a builder and is made once. A
    // second call would not find the properties that were added.
    o.set("properties", json::Value(std::move(props_)));
    json::Array required;
    required.emplace_back("action");
    o.set("required", json::Value(std::move(required)));
    return json::Value(std::move(o));
  }

 private:
  // Filled through add() and emptied by schema(). Its insertion order is the order in which a
  // client sees the properties.
  json::Object props_;
};

// The closing properties of the surface tools.
Properties& surface_tail(Properties& p) {
  // Works on the caller's object and returns that same object, which lets callers write
  // `surface_tail(p).schema()`. It takes a non-const reference, so the caller needs a named
  // builder and cannot pass a fresh temporary. The ADR tool does not use it, because that tool
  // offers no `graph` property.
  return p.string("graph", kGraphOverride).boolean("dry_run", kDryRun).string("format", kReadFormat);
}

// For mistakes in the static tables, which no request can cause or repair. It ends the process,
// and since it does not return, callers need no fallback path after it.
[[noreturn]] void broken_table(const char* what) {
  std::fprintf(stderr, "internal error: %s\n", what);
  std::abort();
}

// ---------------------------------------------------------------------------------------------
// The action table.

constexpr ActionSpec kContextActions[] = {
    action_spec({"workflow_guide", "workflow-guide", "guide"}, "vellix_workflow_guide",
                "use first when planning a common vellix workflow; returns structured MCP call recipes for endpoint "
                "impact, entity/file impact, pre-edit context, post-edit validation, and scoped context traversal."),
    action_spec({"task_brief", "task-brief"}, "vellix_task_brief",
                "use when you have a natural-language goal and want the best workflow recipe plus first steps, likely "
                "files, expected tests, affected surfaces, and a confidence; returns needs_more_info when the goal is "
                "ambiguous. Requires `goal`; optional `file`/`entity`/`kind` sharpen the route."),
    action_spec({"search"}, "vellix_search",
                "use first when you don't yet know where something lives; searches code, docs, features, and design "
                "markdown; returns ranked file:line hits."),
    action_spec({"context", "context_pack"}, "vellix_context_pack",
                "use once you have a target entity, file, or query and need a bounded working set; returns related "
                "entities, tests, docs, and small source snippets in one payload."),
    action_spec({"list"}, "vellix_list",
                "use to enumerate every entity of one kind (e.g. all endpoints or CLI commands); returns id/path rows. "
                "Requires `kind`."),
    action_spec({"stats"}, "vellix_stats",
                "use as a post-rebuild sanity check or for a high-level size read; returns node/edge counts by kind."),
    action_spec({"doc_tree_search"}, "vellix_doc_tree_search",
                "use when you specifically want documentation/structure hits with breadcrumbs rather than code "
                "symbols; searches the DocTree corpus."),
    action_spec({"doc_tree_outline"}, "vellix_doc_tree_outline",
                "use to see the shape of the corpus before drilling in; returns a bounded node outline with IDs and "
                "depth."),
    action_spec({"doc_tree_node"}, "vellix_doc_tree_node",
                "use to inspect one DocTree node by ID (from outline/search output); returns the node, metadata, "
                "links, breadcrumb, and direct children. Requires `node_id`."),
    action_spec({"scoped_context_summary"}, "vellix_scoped_context_summary",
                "use to re-read the manifest of an ephemeral blast-radius scoped context; returns its outline and "
                "stats. Requires the `id` from blast_radius with scoped_context=true."),
    action_spec({"scoped_context_search"}, "vellix_scoped_context_search",
                "use to search inside a scoped blast-radius context; returns scoped hits with graph inclusion "
                "reasons. Requires `id` and `query`."),
    action_spec({"scoped_context_node"}, "vellix_scoped_context_node",
                "use to read one node inside a scoped context; may include that node's source text. Requires `id` "
                "and `node_id`."),
    action_spec({"scoped_context_neighbors"}, "vellix_scoped_context_neighbors",
                "use to walk parent/children/siblings inside a scoped context without full source. Requires `id` and "
                "`node_id`."),
    action_spec({"scoped_context_dispose"}, "vellix_scoped_context_dispose",
                "use to free a scoped context early when you are done with it; otherwise it expires on its own. "
                "Requires `id`."),
};

// The row order is the order of the enum values and of the description lines, so the row to be
// considered first stands first. Names are compared literally, without turning hyphens into
// underscores; that is why `blast_radius` and `blast-radius` are both written out. The first name
// of a row is the one shown in front, the others appear in parentheses after it.
constexpr ActionSpec kImpactActions[] = {
    action_spec({"blast_radius", "blast-radius"}, "vellix_blast_radius",
                "use before proposing an edit to see everything downstream of an entity or file — callers, tests, "
                "ADRs, invariants. Add explain=true for per-edge provenance. Requires `entity` or `file`."),
    action_spec({"deps"}, "vellix_deps",
                "use to see what an entity depends on (forward edges); narrower than blast_radius. Requires `entity`."),
    action_spec({"rdeps"}, "vellix_rdeps",
                "use to see direct reverse dependencies of an entity (who uses it); narrower than blast_radius. "
                "Requires `entity`."),
    action_spec({"preflight"}, "vellix_preflight",
                "use after edits and before a PR: rolls up impact, tests, affected public surfaces, and staleness "
                "across a changed-file set. Provide one of `files`, `worktree` (current Git tree), or `since` (vs a "
                "ref). Add `gate: true` to run the pre-commit gate and get a structured gate_status."),
    action_spec({"change_summary", "change-summary"}, "vellix_change_summary",
                "use to produce a review-oriented PR summary of a change set: behavior change, affected public "
                "surfaces, docs/features, recommended tests with rationale, staleness, gate status, and risks. Provide "
                "one of `files`, `worktree`, or `since`. Returns Markdown as text and the JSON contract as "
                "structuredContent. Recommends tests; never runs them."),
    action_spec({"affected_tests", "affected-tests"}, "vellix_affected_tests",
                "use after an edit to get the exact `cargo test` invocation that covers the changed files. Requires "
                "`files`."),
    action_spec({"diff"}, "vellix_diff",
                "use to compare two graph snapshots (added/removed/changed nodes and edges). Requires `old`; `new` "
                "defaults to the current graph."),
    action_spec({"explain_relation", "explain-relation"}, "vellix_explain_relation",
                "use to check whether one specific edge exists and which analyzer produced it. Requires `from`, "
                "`kind`, and `to`."),
    action_spec({"reachability"}, "vellix_reachability",
                "use to check whether an entity is reachable from an entry point and has a direct inbound Tests edge. "
                "Requires `entity`."),
};

// Eight of these rows carry the same second argument, `vellix_feature_catalog`, so that name does
// not identify a row; the aliases do. The six rows that write to the registry begin their text
// with "MUTATES:", which is how a client can tell them from the reading rows, as the schema has no
// separate marker for it.
constexpr ActionSpec kFeatureActions[] = {
    action_spec({"dashboard", "features"}, "vellix_features",
                "use to read feature status (completion, phase, related crates); the human-facing dashboard view."),
    action_spec({"catalog", "feature_catalog", "feature-catalog", "tag_list", "tag-list"}, "vellix_feature_catalog",
                "use to read the canonical machine-readable @feature tag catalog; call before tagging so you use a "
                "real tag."),
    action_spec({"check_tags", "check-tags"}, "vellix_check_tags",
                "use to validate @feature tags — finds orphaned tags, typos, and untagged explicit features."),
    action_spec({"tagging_guide", "tagging-guide"}, "vellix_feature_tagging_guide",
                "use when you need to add or repair @feature tags; returns the concise syntax/placement/validation "
                "guide."),
    action_spec({"catalog_init"}, "vellix_feature_catalog",
                "MUTATES: create the managed .vellix/registries/features.vx registry from the current graph and legacy "
                "inputs. Pass force=true to overwrite."),
    action_spec({"catalog_add"}, "vellix_feature_catalog",
                "MUTATES: add a feature to the managed feature registry. Requires `tag` and `name`. Deterministic and "
                "idempotent."),
    action_spec({"catalog_update"}, "vellix_feature_catalog",
                "MUTATES: update metadata for an existing feature in the managed feature registry. Requires `tag`."),
    action_spec({"catalog_tag"}, "vellix_feature_catalog",
                "MUTATES: register an additional valid @feature tag alias for a declared feature. Requires "
                "`feature_tag` and `tag`."),
    action_spec({"catalog_untag"}, "vellix_feature_catalog",
                "MUTATES: remove an additional @feature tag alias from the managed feature registry. Requires "
                "`feature_tag` and `tag`."),
    action_spec({"catalog_remove"}, "vellix_feature_catalog",
                "MUTATES: remove an invalid or obsolete feature from the managed feature registry. Requires `tag`."),
    action_spec({"catalog_check"}, "vellix_feature_catalog",
                "use to validate the managed feature registry (read-only)."),
};

// Several rows have both a short name and a `check_` form, each with a hyphenated twin, as in
// `adr_links`, `adr-links`, `check_adr_links` and `check-adr-links`. All of them lead to the same
// row. An alias must not occur in two rows of one table, because the lookup stops at the first
// match and the later row could not be reached by that name.
constexpr ActionSpec kValidateActions[] = {
    action_spec({"missing_links", "missing-links"}, "vellix_missing_links",
                "use to find captured-but-weakly-linked entities (handlers, docs, features, tests); a graph-quality "
                "review aid."),
    action_spec({"workflow_bench", "workflow-bench"}, "vellix_workflow_bench",
                "use to run the prescriptive workflow benchmark: structural regression checks over task-brief routing "
                "and change-summary against committed fixtures. Returns per-fixture pass/fail and counts; exits 0 even "
                "on failures (the report carries the verdict)."),
    action_spec({"layers", "check_layers", "check-layers"}, "vellix_check_layers",
                "use to validate crate dependencies against the managed layer policy; skips cleanly if none."),
    action_spec({"quality", "check_quality", "check-quality"}, "vellix_check_quality",
                "use as the CI gate: graph quality vs. structural gates and the accepted ratchet baseline."),
    action_spec({"quality_trends", "quality-trends"}, "vellix_quality_trends",
                "use for a non-failing missing-link trend summary when reviewing graph quality over time."),
    action_spec({"index_health", "index-health"}, "vellix_index_health",
                "use for a quick artifact/schema-version health read of the generated index."),
    action_spec({"chunk_health", "chunk-health"}, "vellix_chunk_health",
                "use to score chunk quality over the DocTree corpus; add strict=true to fail below threshold."),
    action_spec({"index_check", "index-check"}, "vellix_index_check",
                "use to validate graph/DocTree/search/cache/metadata consistency; the deep integrity check before "
                "refactors."),
    action_spec({"artifact_repair", "artifact-repair"}, "vellix_artifact_repair",
                "use to diagnose or repair corrupt generated artifacts; dry_run=true previews planned repairs."),
    action_spec({"quality_dashboard", "quality-dashboard"}, "vellix_quality_dashboard",
                "use for the one-shot rollup of budgets, contracts, health, feature truth, and adapter support."),
    action_spec({"feature_truth", "feature-truth"}, "vellix_feature_truth",
                "use to reconcile authoritative feature catalog state against code, docs, and evidence; reports "
                "contradictions/stale claims."),
    action_spec({"incremental_manifest", "incremental-manifest"}, "vellix_incremental_manifest",
                "use to inspect slice-level rebuild fingerprints and cache-miss reasons (incremental-rebuild "
                "debugging)."),
    action_spec({"contract_check", "contract-check"}, "vellix_contract_check",
                "use to verify public JSON/MCP contract classifications and schema-compat policy; a release gate."),
    action_spec({"trust"}, "vellix_trust",
                "use once at session start to decide whether current generated data is fresh, consistent, and "
                "drift-free."),
    action_spec({"adapters_list", "adapters-list"}, "vellix_adapters_list",
                "use to see configured language/doc adapters and their support tiers."),
    action_spec({"adapters_diagnose", "adapters-diagnose"}, "vellix_adapters_diagnose",
                "use to see which adapter handles a specific path and why. Requires `path`."),
    action_spec({"invariants", "check_invariants", "check-invariants"}, "vellix_check_invariants",
                "use to validate the invariant registry against instrumentation call sites and tests."),
    action_spec({"adr_links", "adr-links", "check_adr_links", "check-adr-links"}, "vellix_check_adr_links",
                "use to validate managed ADR records and their code citations."),
    action_spec({"doc_symbols", "doc-symbols", "check_doc_symbols", "check-doc-symbols"}, "vellix_check_doc_symbols",
                "use to verify backticked Rust paths in docs/**/*.md resolve against the graph (allowlist-aware)."),
    action_spec({"ast_field_usage", "ast-field-usage", "check_ast_field_usage", "check-ast-field-usage"},
                "vellix_check_ast_field_usage",
                "use to catch parser/executor field drift in PellanQL *Stmt structs (parsed-but-ignored fields)."),
    action_spec({"no_internal_json", "no-internal-json", "check_no_internal_json", "check-no-internal-json"},
                "vellix_check_no_internal_json",
                "use to enforce a project's configured internal-JSON restriction; skips cleanly when unconfigured."),
    action_spec({"coverage"}, "vellix_coverage",
                "use for the spec-ID ↔ test coverage map; fails on orphaned #[spec] tags, reports uncovered "
                "requirements."),
};

// Explains to the client the line layout that action_property_schema writes, so the dash and the
// parentheses there have to stay in step with this sentence. The final line feed puts the first
// action on a line of its own.
constexpr std::string_view kActionHeader =
    "Pick exactly one action. Each line is `action — when to use it; what it returns`; parenthesised names are "
    "equivalent aliases.\n";

// ---------------------------------------------------------------------------------------------
// Tool names and descriptions of the tools outside ACTION_TOOLS.

constexpr std::string_view kSessionDescription =
    "Session-snapshot pin tool. action=current returns the active session pin and the current active snapshot ID; "
    "action=repin updates the pin to the current active snapshot (use this after a `vellix rebuild` to switch over); "
    "action=release removes the pin file (the session keeps reading the snapshot it last pinned).";

// Names the six surface tools by hand, in the order of kSurfaceTools. A surface added to that
// table does not appear here by itself.
constexpr std::string_view kManageDescription =
    "Read-only cross-surface aggregator over the six managed policy surfaces (ADRs, layers, quality baseline, "
    "landmines, invariants, doc-symbols). Use `status` to see which surfaces are configured and `list` to enumerate "
    "surfaces + the verbs each supports. To read or change a specific surface use its own tool: vellix_adr, "
    "vellix_layers, vellix_quality_baseline, vellix_landmines, vellix_invariants, vellix_doc_symbols.";

// Tells the client up front that there is no deleting verb; the enum in adr_tool_schema agrees,
// with `deprecate` and `supersede` as the ways to retire a record. The eight verbs named here are
// the eight of that enum.
constexpr std::string_view kAdrDescription =
    "Manage Architecture Decision Records in .vellix/registries/adr.vx. ADRs are *superseded*, never deleted. Read "
    "with `list`/`check`; create with `add` (always starts proposed) or bootstrap the registry with `init`; "
    "transition with `accept`/`reject`/`deprecate`/`supersede` in registry metadata.";

// Pairs each changing verb with its inverse, such as `allow` with `disallow` and `move` with
// `unassign`. The same ten verbs form the enum in layers_tool_schema, and the two lists are kept
// by hand.
constexpr std::string_view kLayersDescription =
    "Manage architecture-layer policy in .vellix/registries/layers.vx. Read with `list`/`check`; bootstrap with "
    "`init`; create/edit with `add`/`move`/`allow`/`sync`; the inverses are `disallow`/`unassign`/`remove` "
    "(force-guarded).";

// Says why a verb the sibling tools offer is missing: the baseline is one state that gets replaced
// as a whole, so there is no entry to remove.
constexpr std::string_view kQualityBaselineDescription =
    "Manage the binary quality baseline registry (single-state). Read with `status`/`diff`; replace state with "
    "`accept`/`reset`; one-time migrate with `import`. There is no per-entry collection, so there is no per-entry "
    "`remove`.";

// States the missing `resolved` status before the client looks for one, because a record is meant
// to stay after the hazard has been dealt with. The action text in landmines_tool_schema repeats
// the rule, so a change of policy touches both.
constexpr std::string_view kLandminesDescription =
    "Manage the landmine registry — recurring bug patterns, risky paths, reviewer warnings. **A landmine is a "
    "tripwire, not a ticket: no `resolved` status.** Address it by `link`-ing the guarding invariant/test/ADR; it "
    "stays as the institutional memory. Read with `list`/`check`; create with `add`; correct fields with `update` (no "
    "status); attach/detach with `link`/`unlink`; `remove` only when invalid/duplicate or obsolete (the code it "
    "referenced is gone).";

// Separates two ways of ending a record: `deprecate` keeps it and changes its status, `remove`
// deletes it. `update` is described as unable to change the status, which leaves the named verbs
// as the only way to do so.
constexpr std::string_view kInvariantsDescription =
    "Manage invariant declarations reconciled with `debug_assert_invariant!` call sites + the test graph. Read with "
    "`list`/`check`; create with `add`; correct fields with `update` (no status); attach/detach sites/tests with "
    "`link`/`unlink`; transition status with `deprecate` (the asserted rule was intentionally retired — "
    "`check-invariants` stops expecting instrumentation) or `reactivate`; `remove` for invalid records.";

// Points out that `allow` needs a reason. The published schema cannot show this, since its list of
// required members holds only `action`.
constexpr std::string_view kDocSymbolsDescription =
    "Manage the documentation symbol allowlist — exceptions for documented Rust paths that don't (yet) resolve. Read "
    "with `list`/`check`; create with `allow` (requires a reason); update reason/scope/expiry with `update`; delete "
    "with `remove`.";

// ---------------------------------------------------------------------------------------------
// Schemas built inside list_tools.

json::Value adr_tool_schema();

// The surface tools in list order: name, surface key (the name without "vellix_"), description
// and schema builder.
struct SurfaceTool {
  // The full tool name as a client sends it. It is compared whole and with regard to case.
  std::string_view name;
  // Written out in each row and not cut from the name at run time, so the two have to be kept in
  // agreement by hand.
  std::string_view key;
  std::string_view description;
  // The address of a builder instead of a finished schema. That lets the table be a compile-time
  // constant while the JSON is made only when the tool list is.
  json::Value (*input_schema)();
};

// Serves both the tool list and surface_key_for_tool, so a row added here is listed and resolvable
// at once. It also raises the number of tools that build_tool_list reserves room for.
// adr_tool_schema is declared just above because its body comes later, after this table has
// already taken its address.
constexpr SurfaceTool kSurfaceTools[] = {
    {"vellix_adr", "adr", kAdrDescription, &adr_tool_schema},
    {"vellix_layers", "layers", kLayersDescription, &layers_tool_schema},
    {"vellix_quality_baseline", "quality_baseline", kQualityBaselineDescription, &quality_baseline_tool_schema},
    {"vellix_landmines", "landmines", kLandminesDescription, &landmines_tool_schema},
    {"vellix_invariants", "invariants", kInvariantsDescription, &invariants_tool_schema},
    {"vellix_doc_symbols", "doc_symbols", kDocSymbolsDescription, &doc_symbols_tool_schema},
};

// The three values are the ones run_session_action accepts. The schema marks `action` as required,
// while the handler itself is more lenient and treats a missing or non-string action as `current`.
json::Value session_tool_schema() {
  return Properties().add("action", enum_of({"current", "repin", "release"}, "current | repin | release")).schema();
}

// Offers neither `dry_run` nor `graph`: both actions only report which surfaces exist and how they
// are configured, so there is no write to preview.
json::Value manage_tool_schema() {
  return Properties()
      .add("action", enum_of({"status", "list"},
                             "status — which policy surfaces are configured in this workspace (managed/legacy/none, "
                             "with counts). list — the surfaces and the verbs each supports."))
      .string("format", kTextOrJson)
      .schema();
}

// Adds `dry_run` and `format` itself instead of using surface_tail, which would bring in a `graph`
// property as well. The record is named by `id` for three of the transitions, while `supersede`
// relates two records and therefore has `old` and `by`.
json::Value adr_tool_schema() {
  return Properties()
      .add("action",
           enum_of({"list", "check", "init", "add", "accept", "reject", "deprecate", "supersede"},
                   "Pick exactly one verb. The tool name carries the surface (`vellix adr ...`).\n"
                   "- list — every managed ADR record, with status.\n"
                   "- check — validate ADR records and citations.\n"
                   "- init — create or bootstrap the managed ADR registry (idempotent).\n"
                   "- add — allocate the next ADR-NNNN and write the registry skeleton. Always starts `proposed`. "
                   "Requires `title`.\n"
                   "- accept — proposed → accepted in registry metadata. Requires `id`.\n"
                   "- reject — proposed → rejected. Requires `id`.\n"
                   "- deprecate — accepted → deprecated with no replacement. Requires `id`.\n"
                   "- supersede — mark `old` superseded by another ADR. Requires `old` and `by`."))
      .string("title", "add: human title.")
      .string("id", "accept/reject/deprecate: target ADR id (e.g. ADR-0007).")
      .string("old", "supersede: the ADR being superseded.")
      .string("by", "supersede: the superseding ADR.")
      .boolean("dry_run", kDryRun)
      .string("format", kReadFormat)
      .schema();
}

// Builds the sentence from the topic list of the workflow guide, so a new topic shows up without a
// change here. "all" is part of the opening text and not of that list, which is why each topic can
// be preceded by a comma without a special case for the first. Topics `x` and `y` give
// "workflow_guide topic. One of: all, x, y."; an empty list would give "One of: all."
std::string topic_description() {
  std::string text = "workflow_guide topic. One of: all";
  for (std::string_view topic : workflow_guide::WORKFLOW_GUIDE_RECIPE_TOPICS) {
    text += ", ";
    text += topic;
  }
  text += '.';
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

constinit const std::array<ActionTool, 4> ACTION_TOOLS = {{
    {"vellix_context",
     "Find and assemble code/doc context (read-only). Use `workflow_guide` first when planning a common workflow; "
     "`search` to locate things by query; `context` once you have a target entity/file/query; `list`/`stats` to "
     "enumerate or size the graph; `doc_tree_*` to walk documentation structure; `scoped_context_*` to traverse "
     "blast-radius scoped context. For the *impact* of a change, use vellix_impact instead. Set the `action` field; "
     "see its description for when to use each.",
     &context_tool_schema, kContextActions},
    {"vellix_impact",
     "Trace how a change propagates: blast radius, forward/reverse deps, changed-file preflight, affected tests, "
     "snapshot diff, and single-edge provenance (read-only). Use before proposing an edit and after making one. To "
     "*find* code in the first place use vellix_context. Set the `action` field; see its description for when to use "
     "each.",
     &impact_tool_schema, kImpactActions},
    {"vellix_feature",
     "Read and maintain the feature catalog and `@feature` tags. Read with "
     "`dashboard`/`catalog`/`check_tags`/`tagging_guide`; mutate the managed .vellix/registries/features.vx registry "
     "with `catalog_init`/`catalog_add`/`catalog_update`/`catalog_tag`/`catalog_untag`/`catalog_remove` "
     "(deterministic, idempotent, byte-identical to the CLI). For non-feature policy registries use the per-surface "
     "tools (`vellix_adr`, `vellix_layers`, ...). Set the `action` field; see its description for when to use each.",
     &feature_tool_schema, kFeatureActions},
    {"vellix_validate",
     "Run graph/index/contract/health validators and report cards (read-only gates). Use in CI and before sweeping "
     "refactors — these check integrity and quality, they don't explore code (use vellix_context for that). Set the "
     "`action` field; see its description for when to use each.",
     &validate_tool_schema, kValidateActions},
}};

// Finds only the four tools that select among table rows. Null is the normal answer for the
// others, such as `vellix_session` or `vellix_adr`, and does not mean that the tool is unknown.
// The pointer leads into a static array and stays valid for the whole run.
const ActionTool* find_action_tool(std::string_view tool) {
  for (const ActionTool& row : ACTION_TOOLS) {
    if (row.name == tool) return &row;
  }
  return nullptr;
}

// Null can mean an unknown tool or an action that this tool does not have; a caller that needs to
// tell them apart asks find_action_tool first. An alias is searched for within the given tool
// alone, so `search` is found under `vellix_context` and not under `vellix_impact`.
const ActionSpec* find_action(std::string_view tool, std::string_view action) {
  const ActionTool* row = find_action_tool(tool);
  if (!row) return nullptr;
  for (const ActionSpec& spec : row->actions) {
    for (std::string_view alias : spec.aliases()) {
      // Returns the row and not the alias that matched. `blast-radius` and `blast_radius` thus
      // yield the same pointer, and code after this point needs to handle just one form.
      if (alias == action) return &spec;
    }
  }
  return nullptr;
}

// Walks the rows twice for two views of one table: the enum gets every alias, the description gets
// one line for each row. For the feature table that makes 18 accepted names and 11 lines. Because
// both come from the rows, a name cannot be accepted without being described.
json::Value action_property_schema(std::span<const ActionSpec> rows) {
  json::Array names;
  for (const ActionSpec& spec : rows) {
    // Aliases are added flat, in row order, with nothing in the enum to show which belong
    // together. That grouping is visible only in the description text.
    for (std::string_view alias : spec.aliases()) names.emplace_back(alias);
  }

  std::string text(kActionHeader);
  for (const ActionSpec& spec : rows) {
    const auto aliases = spec.aliases();
    // Has to come before `aliases[0]`, which would read past the end for a row without names. Such
    // a row would also have added nothing to the enum and could never be called.
    if (aliases.empty()) broken_table("every ActionSpec has at least one alias");
    text += "- ";
    text += aliases[0];
    // A row with one name gets no parentheses. With more, the first stands in front and the rest
    // follow inside: the dashboard row starts "- dashboard (features) — ", and the tag-checking
    // row starts "- check_tags (check-tags) — ".
    if (aliases.size() > 1) {
      text += " (";
      for (size_t i = 1; i < aliases.size(); ++i) {
        // The loop starts at index 1, so the comma is skipped for that first alternative and not
        // for index 0.
        if (i > 1) text += ", ";
        text += aliases[i];
      }
      text += ')';
    }
    text += " — ";
    text += spec.when_to_use;
    text += '\n';
  }
  // Each row ends in a line feed, and this drops the last one so the description does not end in
  // blank space. The trimmed length is worked out before resize shortens the string it was taken
  // from.
  text.resize(text::trim_end(text).size());

  // The same member order as enum_of: type, enum, description. That helper is not used here
  // because it takes a fixed initializer list, while these names are collected at run time.
  json::Object o;
  o.set("type", json::Value("string"));
  o.set("enum", json::Value(std::move(names)));
  o.set("description", json::Value(std::move(text)));
  return json::Value(std::move(o));
}

// One flat property list covers all the context actions, so most properties name the actions that
// read them. The schema does not reject a property that the chosen action has no use for.
json::Value context_tool_schema() {
  // The builder takes descriptions as string views, so the composed text needs an owner that lives
  // through the whole chain below. The other descriptions are literals or constants and need none.
  const std::string topic = topic_description();
  // Shared by three filters that are declared as strings although they carry a yes or no. The text
  // therefore spells out the two values, which have to be sent as text and not as JSON booleans.
  constexpr std::string_view kDocFlag = "Boolean document-metadata filter ('true'/'false').";
  return Properties()
      .add("action", action_property_schema(kContextActions))
      .string("id",
              "Ephemeral scoped-context handle returned by blast_radius with scoped_context=true. Required by every "
              "scoped_context_* action.")
      .string("query",
              "Search/context query terms (OR-combined; quoted phrases are exact). Used by search, doc_tree_search, "
              "context (query form), and scoped_context_search.")
      .string("entity", "Entity ID or suffix, e.g. StorageEngine. Used by the context action (entity form).")
      .string("file",
              "Workspace-relative file path. Used by the context action (file form) and task_brief (target file).")
      .string("goal",
              "Natural-language goal for action=task_brief, e.g. \"change MCP tool output\". Required by task_brief.")
      .string("node_id",
              "DocTree node ID from outline/search output; legacy 4-digit preorder aliases are accepted. Required by "
              "doc_tree_node and scoped_context_node/_neighbors.")
      .string("topic", topic)
      .positive("limit", "Max hits to return (search/doc_tree_search/list).")
      .positive("max_items", "Max items per section (context pack) or outline nodes (doc_tree_outline).")
      .string("intent",
              "Bias query expansion. One of: general, implementation, tests, docs, feature, endpoint, config. Used by "
              "search and context (query form).")
      .string("kind",
              "For action=list: the entity kind to enumerate (crate, module, file, trait, struct, enum, function, "
              "traitimpl, test, endpoint, frontend, config, cli, env, doc, section, feature, schemafield). For "
              "search: optional kind substring filter.")
      .string("path", "Optional workspace path substring filter (search).")
      .string("chunk_role",
              "Exact DocTree chunk_role filter, e.g. symbol or markdown_section (search/doc_tree_search).")
      .string("feature_phase", "Exact feature_phase filter, e.g. phase-9 (search/doc_tree_search).")
      .string("feature_source", "Exact feature_source filter, e.g. explicit or inferred (search/doc_tree_search).")
      .string("feature_state", "Exact feature_state filter, e.g. complete or incomplete (search/doc_tree_search).")
      .string("doc_source_kind",
              "Exact doc_source_kind filter, e.g. markdown, pdf, word, text (search/doc_tree_search).")
      .string("doc_code_language", "Fenced code language filter, e.g. rust or text (search/doc_tree_search).")
      .string("doc_has_code", kDocFlag)
      .string("doc_has_table", kDocFlag)
      .string("doc_has_list", kDocFlag)
      .string("link_kind", "Exact DocTree link-kind filter, e.g. calls or documented_by (search/doc_tree_search).")
      .string("format", kOutputFormat)
      .schema();
}

// `files`, `worktree` and `since` are three ways to name one change set, and the rule that they
// exclude each other stands only in their descriptions. The published schema would accept all
// three together. `max_items` likewise means different things for different actions, which its
// text sets out.
json::Value impact_tool_schema() {
  return Properties()
      .add("action", action_property_schema(kImpactActions))
      .string("entity",
              "Entity ID or suffix, e.g. StorageEngine. Required by deps/rdeps and by blast_radius (entity form).")
      .string("file", "Workspace-relative file path. blast_radius (file form).")
      .strings("files",
               "Workspace-relative changed file paths. Required by affected_tests; one of files/worktree/since for "
               "preflight.")
      .boolean("worktree",
               "preflight: derive the changed-file set from the current Git working tree (staged, unstaged, "
               "untracked, deleted, renamed). Mutually exclusive with files/since.")
      .string("since",
              "preflight: derive the changed-file set from `git diff` against this ref, e.g. origin/main. Mutually "
              "exclusive with files/worktree.")
      .boolean("gate",
               "preflight: run as an opt-in pre-commit gate (staleness + affected surfaces + focused tests + "
               "validators). Returns a structured gate_status; blocking failures are reported as content, not "
               "transport errors.")
      .boolean("strict", "preflight: imply gate and make stale data and medium validator findings blocking.")
      .string("mode", "blast_radius output preset: conservative, test-selection, or release-notes.")
      .boolean("explain", "blast_radius: include shortest explanation paths and per-edge provenance.")
      .string("from", "explain_relation: source entity ID or suffix.")
      .string("kind", "explain_relation: relation kind, e.g. Calls, Tests, EndpointHandler, feature-tagged-by.")
      .string("to", "explain_relation: target entity ID or suffix.")
      .string("old", "diff: the old graph JSON snapshot path.")
      .string("new", "diff: the new graph JSON snapshot path; defaults to the current graph.")
      .positive("max_items",
                "Max items per section (preflight/diff); blast_radius, deps, rdeps and reachability keep that many "
                "items of every list, with each cut list's full length beside it.")
      .string("graph", kConsultedGraph)
      .boolean("scoped_context",
               "blast_radius only: create ephemeral scoped context in the MCP server and return its handle; traverse "
               "it via vellix_context scoped_context_* actions.")
      .positive("scoped_context_max_pages", "Maximum selected pages in the scoped context.")
      .string("format", kTextOrJson)
      .schema();
}

// The meaning of `tag` depends on the action: for add, update and remove it is the feature's
// primary tag, for catalog_tag and catalog_untag it is the alias, and `feature_tag` then names the
// feature that owns it. The word `catalog` is used twice as well, as an action name and as the
// property that overrides the registry path.
json::Value feature_tool_schema() {
  return Properties()
      .add("action", action_property_schema(kFeatureActions))
      .string("phase",
              "dashboard: filter by phase (e.g. 1, 13, pki-a). catalog_add/catalog_update: the feature's phase key "
              "(defaults to the tag prefix).")
      .boolean("incomplete", "dashboard: show only incomplete features.")
      .string("tag",
              "catalog_add/catalog_update/catalog_remove: the primary @feature tag (prefix::slug). "
              "catalog_tag/catalog_untag: the additional alias tag.")
      .string("name", "catalog_add (required) / catalog_update: the human-readable feature name.")
      .string("status", "catalog_add/catalog_update: lifecycle/status label (e.g. planned, complete).")
      .string("description", "catalog_add/catalog_update: optional feature description.")
      .strings("crates", "catalog_add/catalog_update: crates owning this feature (replaces the list on update).")
      .string("feature_tag",
              "catalog_tag/catalog_untag (required): the primary feature tag that owns the additional alias.")
      .string("catalog",
              "Registry path override; defaults to .vellix/registries/features.vx. Write operations require a .vx "
              "path.")
      .boolean("force", "catalog_init: overwrite an existing registry file.")
      .string("source", "catalog_init: import source, one of graph, checklists, or all.")
      .string("format", "Output format: text or json (read actions).")
      .schema();
}

// `kind` and `path` appear here with other meanings than in the context tool: what coverage
// reports, and the path to diagnose. Schemas are built separately for each tool, so equal property
// names do not have to agree across tools.
json::Value validate_tool_schema() {
  return Properties()
      .add("action", action_property_schema(kValidateActions))
      .string("severity", "missing_links/quality_trends: minimum severity to report — low, medium, or high.")
      .string("category", "missing_links: filter by finding category or action area.")
      .boolean("strict",
               "Treat medium/threshold findings as failures (chunk_health, index_check, relevance_bench, "
               "feature_truth, contract_check, coverage, missing_links).")
      .boolean("dry_run", "artifact_repair: show planned repairs without deleting anything.")
      .boolean("write", "quality_dashboard / incremental_manifest: persist the snapshot to .vellix/.")
      .boolean("new", "missing_links/feature_truth/check_tags: show only findings not accepted in findings-baseline.")
      .boolean("all", "missing_links/feature_truth/check_tags: show all findings, including accepted findings.")
      .boolean(
          "worktree",
          "missing_links/feature_truth/check_tags: restrict findings to files changed in the current Git working tree.")
      .string("since",
              "missing_links/feature_truth/check_tags: restrict findings to files changed relative to this Git ref.")
      .string("kind", "coverage: what to report (currently only `spec`).")
      .string("path", "adapters_diagnose (required): the workspace-relative path to diagnose.")
      .string("fixture", "relevance_bench: benchmark fixture path override.")
      .positive("max_items", "missing_links/quality_trends/trust: max findings or stale paths to show.")
      .string("graph", kConsultedGraph)
      .string("format", kOutputFormat)
      .schema();
}

json::Value layers_tool_schema() {
  // A named builder is needed because surface_tail takes a reference to it. The chain changes `p`
  // in place, which is why its returned reference can be ignored.
  Properties p;
  p.add("action",
        enum_of({"list", "check", "init", "add", "move", "allow", "disallow", "unassign", "remove", "sync"},
                "Pick exactly one verb. Mutations write .vellix/registries/layers.vx; legacy vellix.toml layer "
                "entries are read-only fallback input.\n"
                "- list — every configured layer.\n"
                "- check — validate crate dependencies against the layer policy.\n"
                "- init — scaffold from a starter strategy (single_layer / from_crate_prefixes / "
                "from_current_graph).\n"
                "- add — new (initially empty) layer at a given level. Requires `name`, `level`.\n"
                "- move — place a crate into a layer. Requires `crate_name`, `to`.\n"
                "- allow — permit a dependency from one layer onto another. Requires `layer`, `depends_on`.\n"
                "- disallow — revoke a dependency permission (inverse of allow). Requires `layer`, `depends_on`.\n"
                "- unassign — detach a crate from whatever layer holds it. Requires `crate_name`.\n"
                "- remove — delete a layer. Refuses if crates are still assigned unless `force`. Requires `name`.\n"
                "- sync — add missing crates to a fallback layer (or suggest)."))
      .string("name", "add/remove: layer name.")
      .integer("level", "add: layer level (ordering).")
      .strings("crates", "add: initial crate list.")
      .string("crate_name", "move/unassign: the crate.")
      .string("to", "move: destination layer.")
      .string("layer", "allow/disallow: the layer gaining/losing a dependency.")
      .string("depends_on", "allow/disallow: the layer it may/may not depend on.")
      .string("fallback", "sync: fallback layer for unassigned crates.")
      .string("single_layer", "init: put every crate in one layer with this name.")
      .boolean("from_crate_prefixes", "init: group crates by name prefix.")
      .boolean("from_current_graph", "init: infer ordering from the crate dependency DAG.")
      .boolean("force", "remove: delete the layer even if crates are still assigned (orphans them).");
  // Called after the tool's own properties, so `graph`, `dry_run` and `format` close the list in
  // each tool that uses this helper. schema() then empties `p`, and nothing may be added to it
  // afterwards.
  return surface_tail(p).schema();
}

// There is no property for choosing an entry, since every verb acts on the one baseline. `reason`
// is needed by accept and `from_current` belongs to reset; both facts are found only in the texts.
json::Value quality_baseline_tool_schema() {
  Properties p;
  p.add("action", enum_of({"status", "diff", "accept", "reset", "import"},
                          "Pick exactly one verb. The baseline is a single accepted state; there is no per-entry "
                          "remove.\n"
                          "- status — current graph counts vs. the accepted baseline.\n"
                          "- diff — kind-by-kind deltas vs. the accepted baseline.\n"
                          "- accept — accept the current graph shape as the new baseline. Requires `reason`.\n"
                          "- reset — reset the baseline to the current graph (with `from_current`).\n"
                          "- import — one-time import from the legacy `.vellix/quality-baseline.json`."))
      .string("reason", "accept: why this acceptance happened (audit trail).")
      .string("accepted_by", "accept: who accepted (default user).")
      .boolean("from_current", "reset: reset to the current graph shape.")
      .string("file", kLegacyInput);
  return surface_tail(p).schema();
}

// `path` and `paths` are different things: the first is a single filter for `list`, the second a
// list of references stored with the record. The five reference lists serve add, link and unlink
// alike, so their descriptions name no action.
json::Value landmines_tool_schema() {
  Properties p;
  p.add("action",
        enum_of({"list", "check", "add", "link", "unlink", "update", "remove", "import"},
                "Pick exactly one verb. A landmine is a tripwire, not a ticket — there is NO `resolved` status.\n"
                "- list — every landmine; optional `path` filter.\n"
                "- check — validate referenced paths/symbols/ADRs.\n"
                "- add — record a hazard. Requires `title` and at least one reference "
                "(path/symbol/ADR/feature/invariant).\n"
                "- link — attach more references (paths/symbols/related-adrs/related-features/related-invariants). "
                "Use this to bind the recurrence guard. Requires `id`.\n"
                "- unlink — detach references (inverse of link). Requires `id`.\n"
                "- update — correct title/severity/summary/owner. Requires `id`. No --status.\n"
                "- remove — delete the record. Only for invalid/duplicate or obsolete (referenced code is gone). "
                "Requires `id`.\n"
                "- import — one-time import from design/landmines.md."))
      .string("id", "link/unlink/update/remove: target landmine id (e.g. LM-0007).")
      .string("title", "add/update: human title.")
      .string("severity", "add/update: low | medium | high.")
      .string("status", "add only: initial status label (default active).")
      .string("summary", "add/update: optional summary.")
      .string("owner", "add/update: optional owner.")
      .strings("paths", "Associated workspace paths.")
      .strings("symbols", "Associated symbol ids.")
      .strings("related_adrs", "Related ADR ids.")
      .strings("related_features", "Related feature tags.")
      .strings("related_invariants", "Guarding invariant ids (the recurrence-guard linkage).")
      .string("path", "list: optional path filter.")
      .string("file", kLegacyInput);
  return surface_tail(p).schema();
}

// `id` is optional for `add`, where one is allocated if it is missing, and needed by the verbs
// that address an existing record. `status` is described for `add` only, because later changes go
// through `deprecate` and `reactivate`. `sites` and `tests` are what link and unlink attach and
// detach.
json::Value invariants_tool_schema() {
  Properties p;
  p.add("action",
        enum_of({"list", "check", "add", "link", "unlink", "update", "deprecate", "reactivate", "remove", "import"},
                "Pick exactly one verb. Lifecycle is `active ↔ deprecated` via named verbs, NOT a --status flag.\n"
                "- list — every invariant.\n"
                "- check — validate instrumentation and test links.\n"
                "- add — declare an invariant. Requires `statement`. Optional `id` (auto-allocated).\n"
                "- link — attach sites/tests (the unified attach idiom; replaces the older `site`/`test` aliases). "
                "Requires `id`.\n"
                "- unlink — detach sites/tests. Requires `id`.\n"
                "- update — correct statement/module/owner. Requires `id`. No --status.\n"
                "- deprecate — the asserted rule was intentionally retired; check-invariants stops expecting "
                "instrumentation. Requires `id`.\n"
                "- reactivate — inverse of deprecate. Requires `id`.\n"
                "- remove — delete the record (invalid/duplicate). Requires `id`.\n"
                "- import — one-time import from design/invariants.toml or `from_call_sites`."))
      .string("id", "link/unlink/update/deprecate/reactivate/remove: target invariant id.")
      .string("statement", "add/update: the invariant statement.")
      .string("module", "add/update: owning module.")
      .string("owner", "update: optional owner.")
      .string("status", "add only: initial status label (default active).")
      .strings("sites", "link/unlink/add: source-site paths.")
      .strings("tests", "link/unlink/add: test-name substrings.")
      .strings("symbols", "add: associated symbol ids.")
      .strings("related_adrs", "add: related ADR ids.")
      .boolean("from_call_sites", "import: draft records from observed call sites.")
      .string("file", kLegacyInput);
  return surface_tail(p).schema();
}

// Entries are addressed by the symbol itself, so there is no `id` property. `allow` on a symbol
// that is already listed is described as an upsert, which makes it overlap with `update`; the
// latter is for changing single fields of an existing entry.
json::Value doc_symbols_tool_schema() {
  Properties p;
  p.add("action", enum_of({"list", "check", "allow", "update", "remove", "import"},
                          "Pick exactly one verb. Allowlist entries exit via `remove` (no status).\n"
                          "- list — every allowlist entry.\n"
                          "- check — validate documented symbols + flag expired / now-resolving entries.\n"
                          "- allow — add (or upsert) an entry. Requires `symbol` and a non-empty `reason`.\n"
                          "- update — partial field edit of an existing entry (reason/paths/owner/expires_at). "
                          "Requires `symbol`.\n"
                          "- remove — delete the entry. Requires `symbol`.\n"
                          "- import — one-time import from docs/.symbol-allowlist.txt."))
      .string("symbol", "allow/update/remove: the documented symbol (fully-qualified path).")
      .string("reason", "allow (required) / update: why the exception exists.")
      .strings("paths", "allow/update: scope to specific doc paths.")
      .string("owner", "allow/update: optional owner.")
      .string("expires_at", "allow/update: RFC-3339 expiry timestamp.")
      .string("file", kLegacyInput);
  return surface_tail(p).schema();
}

// The member names, `inputSchema` with its capital included, are those the MCP tool listing
// defines, so they cannot be renamed to suit local style. The schema is taken by value and moved
// in, which spares a copy of the whole tree.
json::Value tool_descriptor(std::string_view name, std::string_view description, json::Value schema) {
  json::Object o;
  o.set("name", json::Value(name));
  o.set("description", json::Value(description));
  o.set("inputSchema", std::move(schema));
  return json::Value(std::move(o));
}

namespace {

// Fixes the order in which a client sees the tools: the action tools, then session and manage,
// then the surface tools in table order. Name lookups do not depend on this order, but the
// serialized text does.
json::Array build_tool_list() {
  json::Array tools;
  // 4 action tools + 2 single tools + 6 surface tools = 12. This only sets the capacity; a further
  // tool would still be added, at the price of a reallocation.
  tools.reserve(12);
  for (const ActionTool& row : ACTION_TOOLS) {
    // Calls the row's builder here, so the action lines and the topic list are composed while the
    // list is being built and not at program start.
    tools.push_back(tool_descriptor(row.name, row.description, row.input_schema()));
  }
  // These two have no table row, so their names and schema functions are tied together here.
  // Lookups through ACTION_TOOLS and kSurfaceTools do not find them.
  tools.push_back(tool_descriptor("vellix_session", kSessionDescription, session_tool_schema()));
  tools.push_back(tool_descriptor("vellix_manage", kManageDescription, manage_tool_schema()));
  for (const SurfaceTool& row : kSurfaceTools) {
    tools.push_back(tool_descriptor(row.name, row.description, row.input_schema()));
  }
  return tools;
}

// Never destroyed: the server's last answer is often this list, and taking the tree apart at exit
// would cost a short-lived server about as much as writing it out.
const json::Value& tool_list_value() {
  // A local static is initialized on the first call and once only; if two threads arrive together,
  // the second waits for the first. All later calls return the same tree, so references into it
  // stay valid until the process ends.
  static const json::Value& tools = *new json::Value(build_tool_list());
  return tools;
}

}  // namespace

// Returns a reference into the shared tree, not a copy. It always reflects the tables in this
// file, even when the program has supplied its own compact text.
const json::Array& list_tools() { return tool_list_value().as_array(); }

namespace {

// Set once by the program before it serves; empty when it carries no copy.
constinit std::string_view g_prebuilt_compact{};

}  // namespace

// The view stays good after the call: it points either at the text handed over by the program or
// at a string that is never freed. Callers can keep it and need not copy it.
std::string_view list_tools_compact() {
  // Checked on every call and before anything is built. With a supplied text, this function
  // neither assembles the tool tree nor serializes it, which saves that work at startup.
  if (!g_prebuilt_compact.empty()) return g_prebuilt_compact;
  // Reached only without a supplied text. The first call serializes the tree and later calls reuse
  // the string, so the cost is paid once.
  static const std::string& text = *new std::string(json::to_compact(tool_list_value()));
  return text;
}

// Keeps a view and no copy, so the caller's text has to live for as long as the list may be asked
// for; a constant in the program's image does. The text is not compared with the tables. The
// variable is written without locking, which is why the call belongs before serving begins.
// Passing an empty view goes back to the text built here.
void use_prebuilt_compact(std::string_view text) { g_prebuilt_compact = text; }

// Translates a tool name to its surface key, so `vellix_layers` gives `layers`. Tools outside the
// surface table give nullopt, among them `vellix_manage` and the four action tools, which lets a
// caller use the result as a test for a surface tool. The key views a string literal and never
// expires.
std::optional<std::string_view> surface_key_for_tool(std::string_view tool) {
  for (const SurfaceTool& row : kSurfaceTools) {
    if (row.name == tool) return row.key;
  }
  return std::nullopt;
}

}  // namespace vellix::mcp::tools::catalog
