/*
 * Turns a tool name and its JSON arguments into the argv words of a `vellix` command line.
 * Constant tables describe each command as fixed words plus a list of argument specs, and
 * resolve_row picks the row, going through the action catalog or a surface key when the name
 * stands for a group of commands. translate_row then lets a Words object read the specs in row
 * order and collect the words. Failures travel back as message text in the Result, and no partial
 * command line is returned with them. The tables are immutable, and the words of a call live in
 * that call's own Words object.
 */
#include "vellix_mcp_core/mcp/translate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "vellix_mcp_core/mcp/tools/catalog.hpp"

namespace vellix::mcp::bridge {
namespace {

// The helpers below fill ArgSpec in the order read, key, flag. A positional has no flag, because
// its place among the words gives it its meaning.
constexpr ArgSpec pos(std::string_view key) { return {Read::Positional, key, {}}; }
// Takes the flag first and the key second, the reverse of str, num, flag and list. Both are string
// views, so swapped arguments still compile and would look up a member named like the flag.
constexpr ArgSpec req(std::string_view flag, std::string_view key) { return {Read::Required, key, flag}; }
constexpr ArgSpec str(std::string_view key, std::string_view flag) { return {Read::Str, key, flag}; }
constexpr ArgSpec num(std::string_view key, std::string_view flag) { return {Read::Int, key, flag}; }
// Writes the bare flag for a JSON true and nothing for false, so a client cannot use it to switch
// off something the command does by default.
constexpr ArgSpec flag(std::string_view key, std::string_view flag) { return {Read::Flag, key, flag}; }
// The flag is repeated for each element: `crates` of ["a", "b"] with `--crate` becomes `--crate a
// --crate b`.
constexpr ArgSpec list(std::string_view key, std::string_view flag) { return {Read::List, key, flag}; }
// For the reads whose member names and flags are written into their case in Words::read; key and
// flag stay empty and are not consulted there.
constexpr ArgSpec special(Read read) { return {read, {}, {}}; }
constexpr ArgSpec kFormat = str("format", "--format");
constexpr ArgSpec kGraph = str("graph", "--graph");
constexpr ArgSpec kMaxItems = num("max_items", "--max-items");
constexpr ArgSpec kStrict = flag("strict", "--strict");
constexpr ArgSpec kCatalog = str("catalog", "--catalog");
// A positional word that may be left out, unlike pos, which fails the call when the member is
// missing.
constexpr ArgSpec kFile = {Read::OptPositional, "file", {}};

// The order of the specs in a row is the order in which they are read. It decides the order of the
// words and, when several arguments are bad, which failure is reported, since translation stops at
// the first one.
constexpr auto kLegacyRows = std::to_array<Row>({
    // vellix_context
    row("vellix_search", {"search"},
        {pos("query"), num("limit", "--limit"), str("intent", "--intent"), str("kind", "--kind"), str("path", "--path"),
         str("chunk_role", "--chunk-role"), str("feature_phase", "--feature-phase"),
         str("feature_source", "--feature-source"), str("feature_state", "--feature-state"),
         str("doc_source_kind", "--doc-source-kind"), str("doc_code_language", "--doc-code-language"),
         str("doc_has_code", "--doc-has-code"), str("doc_has_table", "--doc-has-table"),
         str("doc_has_list", "--doc-has-list"), str("link_kind", "--link-kind"), kFormat}),
    row("vellix_context_pack", {"context-pack"},
        {special(Read::ContextTarget), kMaxItems, str("intent", "--intent"), kFormat}),
    row("vellix_list", {"list"}, {req("--kind", "kind"), num("limit", "--limit"), kFormat}),
    row("vellix_stats", {"stats"}, {}),
    row("vellix_doc_tree_search", {"doc_tree", "search"}, {pos("query"), num("limit", "--limit"), kFormat}),
    row("vellix_doc_tree_outline", {"doc_tree", "outline"}, {kMaxItems, kFormat}),
    row("vellix_doc_tree_node", {"doc_tree", "node"}, {pos("node_id"), kFormat}),
    // vellix_impact
    row("vellix_blast_radius", {"blast-radius"},
        {special(Read::BlastTarget), str("mode", "--mode"), flag("explain", "--explain"), kGraph, kFormat}),
    row("vellix_deps", {"deps"}, {pos("entity")}),
    row("vellix_rdeps", {"rdeps"}, {pos("entity")}),
    row("vellix_preflight", {"preflight"},
        {special(Read::ChangeSource), flag("gate", "--gate"), kStrict, kMaxItems, kFormat}),
    row("vellix_change_summary", {"change-summary"}, {special(Read::ChangeSource), kMaxItems}),
    row("vellix_affected_tests", {"affected-tests"}, {special(Read::AffectedFiles)}),
    row("vellix_diff", {"diff"}, {req("--old", "old"), str("new", "--new"), kMaxItems, kFormat}),
    row("vellix_explain_relation", {"explain-relation"},
        {req("--from", "from"), req("--kind", "kind"), req("--to", "to"), kFormat}),
    row("vellix_reachability", {"reachability"}, {pos("entity"), kGraph, kFormat}),
    // vellix_feature (vellix_feature_catalog has a table of its own)
    row("vellix_features", {"features"}, {str("phase", "--phase"), flag("incomplete", "--incomplete"), kFormat}),
    row("vellix_check_tags", {"check-tags"},
        {kFormat, str("since", "--since"), flag("new", "--new"), flag("all", "--all"), flag("worktree", "--worktree")}),
    // vellix_validate
    row("vellix_missing_links", {"missing-links"},
        {kMaxItems, str("severity", "--severity"), str("category", "--category"), kFormat, str("since", "--since"),
         kStrict, flag("new", "--new"), flag("all", "--all"), flag("worktree", "--worktree")}),
    row("vellix_workflow_bench", {"workflow-bench"}, {special(Read::Suite), kFormat}),
    row("vellix_check_layers", {"check-layers"}, {}),
    row("vellix_check_quality", {"check-quality"}, {}),
    row("vellix_quality_trends", {"quality-trends"}, {kMaxItems, str("severity", "--severity"), kFormat}),
    row("vellix_index_health", {"index-health"}, {kFormat}),
    row("vellix_chunk_health", {"chunk-health"}, {kFormat, kStrict}),
    row("vellix_index_check", {"index-check"}, {kFormat, kStrict}),
    row("vellix_artifact_repair", {"artifact-repair"}, {special(Read::RepairPreview), kFormat}),
    row("vellix_quality_dashboard", {"quality-dashboard"}, {flag("write", "--write"), kFormat}),
    row("vellix_feature_truth", {"feature-truth"},
        {kFormat, str("since", "--since"), kStrict, flag("new", "--new"), flag("all", "--all"),
         flag("worktree", "--worktree")}),
    row("vellix_incremental_manifest", {"incremental-manifest"}, {flag("write", "--write"), kFormat}),
    row("vellix_contract_check", {"contract-check"}, {kFormat, kStrict}),
    row("vellix_trust", {"trust"}, {kMaxItems, kGraph, kFormat}),
    row("vellix_adapters_list", {"adapters", "list"}, {kFormat}),
    row("vellix_adapters_diagnose", {"adapters", "diagnose"}, {req("--path", "path"), kFormat}),
    row("vellix_check_invariants", {"check-invariants"}, {}),
    row("vellix_check_adr_links", {"check-adr-links"}, {}),
    row("vellix_check_doc_symbols", {"check-doc-symbols"}, {}),
    row("vellix_check_ast_field_usage", {"check-ast-field-usage"}, {}),
    row("vellix_check_no_internal_json", {"check-no-internal-json"}, {}),
    row("vellix_coverage", {"coverage"}, {str("kind", "--kind"), kStrict}),
    // No action leads here, and `vellix` has no such subcommand: the run ends as a usage error,
    // which the router reports as a failed run.
    row("vellix_relevance_bench", {"relevance-bench"}, {str("fixture", "--fixture"), kFormat, kStrict}),
});

// The remove verb takes the tag as a positional word, as the command line defines it.
constexpr auto kFeatureCatalogRows = std::to_array<Row>({
    row("export", {"feature-catalog"}, {kFormat}),
    row("add", {"feature-catalog", "add"},
        {req("--tag", "tag"), req("--name", "name"), str("phase", "--phase"), str("status", "--status"),
         str("description", "--description"), list("crates", "--crate"), kCatalog}),
    row("update", {"feature-catalog", "update"},
        {req("--tag", "tag"), str("name", "--name"), str("phase", "--phase"), str("status", "--status"),
         str("description", "--description"), list("crates", "--crate"), kCatalog}),
    row("remove", {"feature-catalog", "remove"}, {pos("tag"), kCatalog}),
    row("tag", {"feature-catalog", "tag"}, {req("--feature", "feature_tag"), req("--tag", "tag"), kCatalog}),
    row("untag", {"feature-catalog", "untag"}, {req("--feature", "feature_tag"), req("--tag", "tag"), kCatalog}),
    row("init", {"feature-catalog", "init"}, {kCatalog, str("source", "--from"), flag("force", "--force")}),
    row("check", {"feature-catalog", "check"}, {kCatalog}),
});

// Short names for the trailers of the manage rows. Json appends `--format json` to each call of
// the row, while DryRun appends `--dry-run` only when the call asks for it.
constexpr Trailing kJson = Trailing::Json;
constexpr Trailing kDry = Trailing::DryRun;
// Rows refer to these by index, so reordering them reorders the words of the landmines add, link
// and unlink commands, and a sixth entry has no effect until those rows name it.
constexpr ArgSpec kLinks[] = {list("paths", "--path"), list("symbols", "--symbol"),
                              list("related_adrs", "--related-adr"), list("related_features", "--related-feature"),
                              list("related_invariants", "--related-invariant")};

// Row names join a surface and a verb with an underscore, the form resolve_row builds for surface
// tools, so renaming a row breaks that lookup too. The status, list, check and diff rows carry the
// JSON trailer, apart from the plain `list`; the remaining rows change something and carry the
// dry-run trailer. A new changing row without kDry would drop the client's `dry_run` without a
// word.
constexpr auto kManageRows = std::to_array<Row>({
    row("status", {"manage", "status"}, {}, kJson),
    // `manage list` (the surfaces and their verbs) prints text only: no format words.
    row("list", {"manage", "list"}, {}),
    row("adr_list", {"adr", "list"}, {}, kJson),
    row("adr_check", {"adr", "check"}, {}, kJson),
    row("adr_init", {"adr", "init"}, {}, kDry),
    row("adr_add", {"adr", "add"}, {req("--title", "title")}, kDry),
    row("adr_accept", {"adr", "accept"}, {pos("id")}, kDry),
    row("adr_reject", {"adr", "reject"}, {pos("id")}, kDry),
    row("adr_deprecate", {"adr", "deprecate"}, {pos("id")}, kDry),
    row("adr_supersede", {"adr", "supersede"}, {pos("old"), req("--by", "by")}, kDry),
    row("layers_list", {"layers", "list"}, {}, kJson),
    row("layers_check", {"layers", "check"}, {kGraph}, kJson),
    row("layers_init", {"layers", "init"},
        {str("single_layer", "--single-layer"), flag("from_crate_prefixes", "--from-crate-prefixes"),
         flag("from_current_graph", "--from-current-graph"), kGraph},
        kDry),
    row("layers_add", {"layers", "add"},
        {pos("name"), {Read::RequiredInt, "level", "--level"}, list("crates", "--crate")}, kDry),
    row("layers_move", {"layers", "move"}, {pos("crate_name"), req("--to", "to")}, kDry),
    row("layers_allow", {"layers", "allow"}, {pos("layer"), req("--depends-on", "depends_on")}, kDry),
    row("layers_disallow", {"layers", "disallow"}, {pos("layer"), req("--depends-on", "depends_on")}, kDry),
    row("layers_unassign", {"layers", "unassign"}, {pos("crate_name")}, kDry),
    row("layers_remove", {"layers", "remove"}, {pos("name"), flag("force", "--force")}, kDry),
    row("layers_sync", {"layers", "sync"}, {str("fallback", "--fallback")}, kDry),
    row("quality_baseline_status", {"quality-baseline", "status"}, {kGraph}, kJson),
    row("quality_baseline_diff", {"quality-baseline", "diff"}, {kGraph}, kJson),
    row("quality_baseline_accept", {"quality-baseline", "accept"},
        {req("--reason", "reason"), str("accepted_by", "--accepted-by"), kGraph}, kDry),
    row("quality_baseline_reset", {"quality-baseline", "reset"}, {flag("from_current", "--from-current"), kGraph},
        kDry),
    row("quality_baseline_import", {"quality-baseline", "import"}, {kFile}, kDry),
    row("landmines_list", {"landmines", "list"}, {str("path", "--path")}, kJson),
    row("landmines_check", {"landmines", "check"}, {kGraph}, kJson),
    row("landmines_add", {"landmines", "add"},
        {req("--title", "title"), str("severity", "--severity"), str("status", "--status"), str("summary", "--summary"),
         kLinks[0], kLinks[1], kLinks[2], kLinks[3], kLinks[4], str("owner", "--owner")},
        kDry),
    row("landmines_link", {"landmines", "link"}, {pos("id"), kLinks[0], kLinks[1], kLinks[2], kLinks[3], kLinks[4]},
        kDry),
    row("landmines_unlink", {"landmines", "unlink"}, {pos("id"), kLinks[0], kLinks[1], kLinks[2], kLinks[3], kLinks[4]},
        kDry),
    row("landmines_update", {"landmines", "update"},
        {pos("id"), str("title", "--title"), str("severity", "--severity"), str("summary", "--summary"),
         str("owner", "--owner")},
        kDry),
    row("landmines_remove", {"landmines", "remove"}, {pos("id")}, kDry),
    row("landmines_import", {"landmines", "import"}, {kFile}, kDry),
    row("invariants_list", {"invariants", "list"}, {}, kJson),
    row("invariants_check", {"invariants", "check"}, {kGraph}, kJson),
    row("invariants_add", {"invariants", "add"},
        {req("--statement", "statement"), str("id", "--id"), str("module", "--module"), str("status", "--status"),
         list("sites", "--site"), list("tests", "--test"), list("symbols", "--symbol"),
         list("related_adrs", "--related-adr")},
        kDry),
    row("invariants_link", {"invariants", "link"}, {pos("id"), list("sites", "--site"), list("tests", "--test")}, kDry),
    row("invariants_unlink", {"invariants", "unlink"}, {pos("id"), list("sites", "--site"), list("tests", "--test")},
        kDry),
    row("invariants_site", {"invariants", "site"}, {pos("id"), req("--path", "path")}, kDry),
    row("invariants_test", {"invariants", "test"}, {pos("id"), req("--name", "test_name")}, kDry),
    row("invariants_update", {"invariants", "update"},
        {pos("id"), str("statement", "--statement"), str("module", "--module"), str("owner", "--owner")}, kDry),
    row("invariants_deprecate", {"invariants", "deprecate"}, {pos("id")}, kDry),
    row("invariants_reactivate", {"invariants", "reactivate"}, {pos("id")}, kDry),
    row("invariants_remove", {"invariants", "remove"}, {pos("id")}, kDry),
    row("invariants_import", {"invariants", "import"}, {flag("from_call_sites", "--from-call-sites"), kFile}, kDry),
    row("doc_symbols_list", {"doc-symbols", "list"}, {}, kJson),
    row("doc_symbols_check", {"doc-symbols", "check"}, {kGraph}, kJson),
    row("doc_symbols_allow", {"doc-symbols", "allow"},
        {pos("symbol"), req("--reason", "reason"), list("paths", "--path"), str("owner", "--owner"),
         str("expires_at", "--expires-at")},
        kDry),
    row("doc_symbols_update", {"doc-symbols", "update"},
        {pos("symbol"), str("reason", "--reason"), list("paths", "--path"), str("owner", "--owner"),
         str("expires_at", "--expires-at")},
        kDry),
    row("doc_symbols_remove", {"doc-symbols", "remove"}, {pos("symbol")}, kDry),
    row("doc_symbols_import", {"doc-symbols", "import"}, {kFile}, kDry),
});

// A linear scan in which the first match wins, so a duplicate name later in a table could not be
// reached. The pointer refers to the table's own element and stays valid as long as the table
// does; null means no such name.
const Row* find_row(std::span<const Row> rows, std::string_view name) {
  for (const Row& r : rows)
    if (r.name == name) return &r;
  return nullptr;
}

// Also the message for a member of the wrong type, since the typed readers below give the same
// empty result for both: a required `id` of 5 is reported as missing.
std::string missing_field(std::string_view key) { return fmt::format("missing required field '{}'", key); }

// Searches the full length of the view, so a NUL in the middle of a JSON string is found, where C
// string functions would stop at it.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }
std::string nul_field(std::string_view key) { return fmt::format("field '{}' must not contain NUL", key); }

const json::Value* member(const json::Value& args, std::string_view key) { return args.find(key); }

// Null both for an absent member and for one that is not a string. The pointer leads into the
// arguments, so it must not outlive them.
const std::string* string_member(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// Only the JSON value true counts; the string "true" and the number 1 are taken as false.
bool is_true(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  return v && v->is_bool() && v->as_bool();
}

// Integers only: the reader keeps 10.0 and 1e3 as floats, and u64 values past i64 do not convert.
std::optional<int64_t> int_member(const json::Value& args, std::string_view key) {
  // An absent member and a value that does not convert both come out as nullopt; the caller
  // decides whether that is a failure.
  const json::Value* v = member(args, key);
  return v ? v->to_i64() : std::nullopt;
}

// Appends the words of one tool call's arguments. Each word is one argv element, and no text of
// the client can become an option or be cut: a value that begins with "-" is attached to its
// flag ("--tag=-x"), a positional value that begins with "-" (and every positional after it)
// goes after an end-of-options marker at the very end, and a value holding NUL, which the child
// would receive cut at that byte, fails the call.
class Words {
 public:
  // Keeps a reference, not a copy, so the arguments must outlive this object; translate_row
  // satisfies that with a local Words.
  explicit Words(const json::Value& args) : args_(args) {}

  // The words: the fixed ones and the options, then "--" and the positional values that need it.
  std::vector<std::string> take() {
    // The marker is written only when a positional needs it, so ordinary calls carry no `--`. This
    // moves the collected words out, so it is the last call on the object, and trailing options
    // have to be added before it.
    if (!after_marker_.empty()) {
      words_.emplace_back(END_OF_OPTIONS);
      for (std::string& w : after_marker_) words_.push_back(std::move(w));
    }
    return std::move(words_);
  }

  // Appends a word unchecked. It is meant for fixed words, flags and numbers; client text goes
  // through the two-argument form or add_positional, which deal with a leading "-".
  void add(std::string_view w) { words_.emplace_back(w); }
  void add(std::string_view flag, std::string_view value) {
    // As a separate word, a value such as "-x" could be parsed as an option. `--tag` with "x"
    // gives two words, `--tag` and `x`; with "-x" it gives the single word `--tag=-x`.
    if (value.starts_with('-')) {
      words_.push_back(fmt::format("{}={}", flag, value));
    } else {
      words_.emplace_back(flag);
      words_.emplace_back(value);
    }
  }
  void add_positional(std::string_view value) {
    // Once one positional is held back, the later ones are held back too, or they would overtake
    // it. Given "-a" and then "b", the words end in `-- -a b`; sending "b" straight to the front
    // list would swap the two.
    if (!after_marker_.empty() || value.starts_with('-'))
      after_marker_.emplace_back(value);
    else
      words_.emplace_back(value);
  }

  // One argument of a row; the failure message, or nothing.
  std::optional<std::string> read(const ArgSpec& spec) {
    // Each case either appends its words and returns nothing, or returns a message. After a
    // message the words gathered so far are of no use, and translate_row discards them.
    switch (spec.read) {
      case Read::Positional:
      case Read::Required: {
        const std::string* s = string_member(args_, spec.key);
        // Only presence and type are tested; an empty string passes and becomes an empty word.
        if (!s) return missing_field(spec.key);
        if (has_nul(*s)) return nul_field(spec.key);
        if (spec.read == Read::Required)
          add(spec.flag, *s);
        else
          add_positional(*s);
        return std::nullopt;
      }
      case Read::Str:
      case Read::OptPositional: {
        const std::string* s = string_member(args_, spec.key);
        // An optional member of the wrong type is skipped as if absent, so `limit`-like strings
        // given as numbers raise no error here.
        if (!s) return std::nullopt;
        if (has_nul(*s)) return nul_field(spec.key);
        if (spec.read == Read::Str)
          add(spec.flag, *s);
        else
          add_positional(*s);
        return std::nullopt;
      }
      case Read::Int:
      case Read::RequiredInt: {
        // For an optional integer, a value such as 10.5 or "10" simply leaves the flag out; the
        // same value for a required integer fails as a missing field.
        std::optional<int64_t> n = int_member(args_, spec.key);
        if (n) {  // a number the translation writes: a negative one stays a word of its own
          add(spec.flag);
          add(std::to_string(*n));
        }
        if (!n && spec.read == Read::RequiredInt) return missing_field(spec.key);
        return std::nullopt;
      }
      case Read::Flag:
        if (is_true(args_, spec.key)) add(spec.flag);
        return std::nullopt;
      case Read::List: return read_list(spec);
      case Read::ContextTarget:
        return read_target({"entity", "file", "query"}, "exactly one of 'entity', 'file', or 'query' is required");
      case Read::BlastTarget: return read_target({"entity", "file"}, "exactly one of 'entity' or 'file' is required");
      case Read::ChangeSource: return read_change_source();
      case Read::AffectedFiles: {
        const json::Value* files = member(args_, "files");
        if (!files || !files->is_array()) return missing_field("files");
        // An empty array gets a message of its own, since the member is present; without this test
        // the command would receive `--files` with an empty value.
        if (files->as_array().empty()) return std::string("'files' must contain at least one path");
        return add_joined_files(*files);
      }
      case Read::Suite: {
        const std::string* s = string_member(args_, "suite");
        // The NUL test covers client text only. A missing or non-string suite falls back to
        // `prescriptive`, so the flag is written in each successful case.
        if (s && has_nul(*s)) return nul_field("suite");
        add("--suite", s ? std::string_view(*s) : std::string_view("prescriptive"));
        return std::nullopt;
      }
      case Read::RepairPreview: {
        const json::Value* v = member(args_, "dry_run");
        // Preview is the default: only a literal false leaves `--dry-run` out. An absent member,
        // null or the string "false" all keep it, the opposite of the DryRun trailer, which needs
        // a literal true.
        if (!(v && v->is_bool() && !v->as_bool())) add("--dry-run");
        return std::nullopt;
      }
    }
    // Reached only by a Read value without a case above, which then adds no words and reports no
    // failure.
    return std::nullopt;
  }

 private:
  // Stricter than the optional strings: a member that is present but not an array, null included,
  // fails the call instead of being skipped. An empty array is accepted and adds no words.
  std::optional<std::string> read_list(const ArgSpec& spec) {
    const json::Value* v = member(args_, spec.key);
    if (!v) return std::nullopt;
    std::string message = fmt::format("field `{}` must be an array of strings", spec.key);
    if (!v->is_array()) return message;
    // All elements are checked before the first is added, so a bad one leaves no part of the list
    // among the words.
    for (const json::Value& e : v->as_array()) {
      if (!e.is_string()) return message;
      if (has_nul(e.as_string())) return nul_field(spec.key);
    }
    // Each element passes through the two-argument add, so an element "-x" for `--crate` becomes
    // `--crate=-x` while its neighbours stay two words.
    for (const json::Value& e : v->as_array()) add(spec.flag, e.as_string());
    return std::nullopt;
  }

  // Exactly one of `keys` is a string; the first key is positional for the blast radius and every
  // other key goes after its own flag.
  std::optional<std::string> read_target(std::initializer_list<std::string_view> keys, std::string_view message) {
    std::string_view found_key;
    const std::string* found = nullptr;
    size_t count = 0;
    // Only string members are counted. An `entity` of "a" beside a `file` of 5 counts as one and
    // selects the entity; two strings, or none, fail with the caller's message.
    for (std::string_view key : keys)
      if (const std::string* s = string_member(args_, key)) {
        ++count;
        found_key = key;
        found = s;
      }
    if (count != 1) return std::string(message);
    // The dereference relies on the count test above: a count of one means `found` was set.
    if (has_nul(*found)) return nul_field(found_key);
    // The blast radius is recognised by its two keys alone. A third key for it, or another target
    // read with two keys, would change which form `entity` takes, so this test has to change along
    // with the callers in read.
    bool blast = keys.size() == 2;
    if (blast && found_key == "entity")
      add_positional(*found);
    else
      add(fmt::format("--{}", found_key), *found);
    return std::nullopt;
  }

  std::optional<std::string> read_change_source() {
    const json::Value* files = member(args_, "files");
    // An empty `files` array counts as not given. With `since` set beside it the call goes through
    // on `since`; alone it leads to the message that one source is required.
    bool has_files = files && files->is_array() && !files->as_array().empty();
    bool has_worktree = is_true(args_, "worktree");
    const std::string* since = string_member(args_, "since");
    // Adds up the sources present, each as 0 or 1. `files` of ["a.rs"] with `worktree` true makes
    // 2 and is refused; `worktree` false adds nothing.
    int count = int(has_files) + int(has_worktree) + int(since != nullptr);
    if (count == 0) return std::string("one of 'files', 'worktree', or 'since' is required");
    if (count > 1) return std::string("'files', 'worktree', and 'since' are mutually exclusive");
    if (since && has_nul(*since)) return nul_field("since");
    // Exactly one source is left at this point, so at most one of the three branches below adds
    // words and their order does not matter.
    if (has_worktree) add("--worktree");
    if (since) add("--since", *since);
    if (has_files) return add_joined_files(*files);
    return std::nullopt;
  }

  // "--files" and the elements joined by "," as one word; a comma inside a path is not escaped.
  std::optional<std::string> add_joined_files(const json::Value& files) {
    std::string joined;
    bool first = true;
    // The text is gathered in a local string and added after the loop, so a bad element fails
    // before `--files` is written.
    for (const json::Value& e : files.as_array()) {
      if (!e.is_string()) return std::string("'files' entries must be strings");
      if (has_nul(e.as_string())) return nul_field("files");
      // A separate flag, not a test for empty text, decides on the comma: ["", "b"] gives ",b" and
      // so keeps its two places.
      if (!first) joined += ',';
      joined += e.as_string();
      first = false;
    }
    // Only the start of the joined text matters for the dash rule: ["-a", "b"] becomes the one
    // word `--files=-a,b`, while ["a", "-b"] stays `--files` and `a,-b`.
    add("--files", joined);
    return std::nullopt;
  }

  const json::Value& args_;
  std::vector<std::string> words_;
  std::vector<std::string> after_marker_;  // positional values that must follow "--"
};

// Runs one row over one set of arguments. With `dry_run` true, `adr_accept` and an id of "7" give
// `adr accept 7 --dry-run`; an id of "-7" gives `adr accept --dry-run -- -7`.
Result<std::vector<std::string>, std::string> translate_row(const Row& r, const json::Value& args, bool dry_run) {
  Words words(args);
  // The subcommand words come first, ahead of anything taken from the arguments.
  for (std::string_view w : r.words()) words.add(w);
  for (const ArgSpec& spec : r.args())
    if (std::optional<std::string> failure = words.read(spec)) return Err(std::move(*failure));
  // The trailing words are the router's own: they go before any end-of-options marker.
  if (r.trailing == Trailing::Json) words.add("--format", "json");
  // Needs both the row's trailer and the client's wish; a row without the trailer ignores
  // `dry_run` here.
  if (r.trailing == Trailing::DryRun && dry_run) words.add("--dry-run");
  return words.take();
}

// The operation of `vellix_feature_catalog`: an `operation` member, whatever its value, hides
// `action`; a value that is not a string is the export.
std::string_view feature_catalog_operation(const json::Value& args) {
  const json::Value* source = member(args, "operation");
  if (!source) source = member(args, "action");
  // Present but not a string means export even when `action` holds a usable name, because
  // `operation` has already been chosen as the source.
  if (!source || !source->is_string()) return "export";
  // The view points into the arguments, and may be returned as it is, so the result must not
  // outlive them.
  std::string_view text = source->as_string();
  struct Alias {
    std::string_view text, operation;
  };
  // Maps alternative spellings to row names of the feature catalog table. A call that arrives
  // through an action tool still carries that tool's own `action`, so a value like "catalog_add"
  // has to become "add" here before the row lookup.
  static constexpr Alias kAliases[] = {
      {"catalog", "export"},         {"tag_list", "export"},        {"tag-list", "export"},
      {"feature_catalog", "export"}, {"feature-catalog", "export"}, {"catalog_add", "add"},
      {"catalog_update", "update"},  {"catalog_remove", "remove"},  {"catalog_tag", "tag"},
      {"catalog_untag", "untag"},    {"catalog_init", "init"},      {"catalog_check", "check"},
  };
  for (const Alias& a : kAliases)
    if (a.text == text) return a.operation;
  // Text without an alias is passed on unchanged: "add" is a row name already, and an unknown word
  // is refused by the lookup in resolve_name, which quotes it in its message.
  return text;
}

const Row* find_manage_row(std::string_view action) { return find_row(kManageRows, action); }

// The last step of the lookup: the manage and feature catalog tools choose a row by their
// arguments, any other name is sought among the legacy rows. It does not go back to the action
// catalog, so a legacy name cannot lead to another round.
Result<const Row*, std::string> resolve_name(std::string_view name, const json::Value& args) {
  if (name == "vellix_manage") {
    const std::string* action = string_member(args, "action");
    if (!action) return Err(missing_field("action"));
    if (const Row* r = find_manage_row(*action)) return r;
    return Err(fmt::format("unknown vellix_manage action `{}`", *action));
  }
  if (name == "vellix_feature_catalog") {
    std::string_view operation = feature_catalog_operation(args);
    if (const Row* r = find_row(kFeatureCatalogRows, operation)) return r;
    return Err(fmt::format("unknown vellix_feature_catalog operation `{}`", operation));
  }
  if (const Row* r = find_row(kLegacyRows, name)) return r;
  return Err(fmt::format("unknown tool: {}", name));
}

}  // namespace

// Gives the place where a further option can be inserted ahead of the positionals behind the
// marker, or the end when there is no marker. The first match is the marker itself: a client value
// of "--" is either attached to its flag or placed after the marker. The insertion invalidates the
// iterator, as usual for a vector.
std::vector<std::string>::iterator options_end(std::vector<std::string>& words) {
  return std::find(words.begin(), words.end(), END_OF_OPTIONS);
}

// These spans view the constant tables directly, so they and the row pointers taken from them stay
// valid for the whole run.
std::span<const Row> legacy_rows() { return kLegacyRows; }
std::span<const Row> manage_rows() { return kManageRows; }
std::span<const Row> feature_catalog_rows() { return kFeatureCatalogRows; }

// Tries action tools first, then surface tools, then the plain name, and the first kind that
// claims the name settles the result: a bad action is an error there and does not fall through to
// the next kind.
Result<const Row*, std::string> resolve_row(std::string_view name, const json::Value& arguments) {
  if (tools::catalog::find_action_tool(name)) {
    const std::string* action = string_member(arguments, "action");
    if (!action) return Err(missing_field("action"));
    const tools::catalog::ActionSpec* spec = tools::catalog::find_action(name, *action);
    if (!spec) return Err(fmt::format("unknown {} action: {}", name, *action));
    // The arguments go on unchanged, with the action tool's `action` still in them; the row's
    // specs read their members from the same object.
    return resolve_name(spec->legacy_tool, arguments);
  }
  if (std::optional<std::string_view> key = tools::catalog::surface_key_for_tool(name)) {
    const std::string* verb = string_member(arguments, "action");
    if (!verb) return Err(missing_field("action"));
    // The fold looks the combined action up in place of `action`, which is the only member the
    // manage table would see changed; no copy of the arguments is needed.
    std::string combined = fmt::format("{}_{}", *key, *verb);
    if (const Row* r = find_manage_row(combined)) return r;
    return Err(fmt::format("unknown vellix_manage action `{}`", combined));
  }
  return resolve_name(name, arguments);
}

Result<std::vector<std::string>, std::string> build_cli_args(std::string_view name, const json::Value& arguments) {
  // Holds either a message or a pointer into the tables, hence the double dereference below: one
  // for the Result and one for the row.
  auto r = resolve_row(name, arguments);
  if (!r) return Err(std::move(r).error());
  // Only the manage rows have a dry-run trailer, so reading `dry_run` for every row is the same.
  return translate_row(**r, arguments, is_true(arguments, "dry_run"));
}

}  // namespace vellix::mcp::bridge
