// cli — the nested verbs of the command groups (second file of the module; see verbs.hpp).
#include "vellix_core/cli/verbs.hpp"

#include <array>

#include "base/cli/extract.hpp"

namespace vellix::cli {
namespace {

using extract::as;
using extract::fields;
using parser::Arg;
using parser::ArgMatches;
using parser::Command;
using parser::Error;

// graph_arg hands this to each verb that takes a graph, so a change here moves the default of
// those verbs together, across the layers, landmines, doc-symbols, invariants and quality-baseline
// groups.
constexpr const char* kGraphDefault = ".vellix/graph.vx";
// Passed by the manage, adapters and doc_tree verbs. The other groups call format_arg() bare, so
// their format option is declared with an empty help text.
constexpr const char* kFormatArgHelp = "Output format: text or json";
constexpr const char* kCatalog = ".vellix/registries/features.vx";
// Shared by the feature-catalog verbs `add`, `update` and `tag`. The other verbs of that group
// either give `catalog` their own wording or leave its help empty.
constexpr const char* kUpdateRegistryHelp = "Registry file to update";

// The helpers below return a fresh Arg by value, so each verb owns its copy and can refine it
// further without touching another verb's definition. The feature-catalog verbs do not take this
// flag, so their structs have no dry_run to fill.
Arg dry_run() { return Arg::flag("dry_run"); }
// The default means a verb's `format` has a value even when the user types none, so extraction
// needs no fallback of its own.
Arg format_arg(const char* help = "") { return Arg::option("format", help).def("text"); }
Arg graph_arg() { return Arg::option("graph").path().def(kGraphDefault); }
Arg required_positional(const char* id, const char* help = "") { return Arg::positional(id, help).req(); }
// The id is more than a label: extraction looks the value up by the same word, through the field
// name given to F(). Renaming an id here means renaming the struct field and its F() entry as
// well.
Arg required_option(const char* id, const char* help = "") { return Arg::option(id, help).req(); }
// A repeatable option whose long name is the singular of its plural id (`--path` fills `paths`).
Arg list(const char* id, const char* long_name, const char* help = "") {
  // Without long_ the option would be named after the plural id. With it, list("crate_names",
  // "crate") accepts `--crate a --crate b` and both values land in crate_names, while extraction
  // still asks for the id.
  return Arg::option(id, help).long_(long_name).repeat();
}
// Used by the `import` verbs: leaving the word out gives the legacy location that the verb's help
// names, and typing one replaces it.
Arg optional_file(const char* def) { return Arg::positional("file").path().def(def); }
Arg catalog(const char* help = "") {
  // `--registry` is a second spelling of the same argument. Whichever the user types, the value is
  // stored under the id `catalog`, so extraction has one name to ask for.
  return Arg::option("catalog", help).path().def(kCatalog).visible_alias("registry");
}
// Unlike graph_arg, this has no default, so an omitted `--index` stays absent and can be told
// apart from a path the user chose.
Arg index_arg() { return Arg::option("index", "Path to the generated DocTree corpus").path(); }

// The verb chosen in `parent`, or the missing-subcommand error.
Result<std::pair<std::string, ArgMatches>, Error> take_verb(ArgMatches& parent) {
  // This takes the chosen verb out of `parent` together with its own matches, so it is meant to be
  // called once per parse. The result is empty when the command line names the group but no verb
  // after it.
  auto chosen = parent.remove_subcommand();
  if (!chosen) return Err(parser::missing_subcommand());
  // The pair is moved, not copied, into the Result: first the verb's name, then the matches that
  // the caller goes on to empty field by field.
  return std::move(*chosen);
}

}  // namespace

// Ties a struct's field to the argument id of the same spelling. The struct is written without its
// group because the macro is used inside the group's member functions, where `List` or `Check`
// finds the nested type of that group. It is undefined again at the end of the file.
#define F(S, name) VELLIX_FIELD(S, name)

// ---- adr -------------------------------------------------------------------------------------

Command AdrCommand::augment_subcommands(Command parent) {
  // `parent` is a by-value copy that the calls below extend in place, so the caller has to use the
  // returned Command. The order of these calls is the declaration order that command_paths()
  // walks. Each verb added here also needs a branch in from_arg_matches.
  parent.subcommand(Command("init", "Create or bootstrap the managed ADR registry if missing").arg(dry_run()));
  parent.subcommand(Command("add",
                            "Allocate the next ADR-NNNN and write a skeleton record. ADRs always start in "
                            "`proposed`; lifecycle transitions go through the named verbs "
                            "(`accept`/`reject`/`deprecate`/`supersede`), not a `--status` flag")
                        .arg(required_option("title"))
                        .arg(dry_run()));
  parent.subcommand(Command("list", "List ADR records").arg(format_arg()));
  parent.subcommand(Command("accept", "Move an ADR from `proposed` to `accepted`")
                        .arg(required_positional("id", "ADR id, e.g. ADR-0007"))
                        .arg(dry_run()));
  parent.subcommand(Command("reject", "Move an ADR to `rejected` in registry metadata")
                        .arg(required_positional("id"))
                        .arg(dry_run()));
  parent.subcommand(Command("deprecate",
                            "Move an ADR to `deprecated` with no replacement (use `supersede` when "
                            "another ADR replaces it)")
                        .arg(required_positional("id"))
                        .arg(dry_run()));
  // The two ids play opposite roles: `adr supersede ADR-0004 --by ADR-0007` fills old with
  // ADR-0004 and by with ADR-0007. Making the replacement a named option keeps the two from being
  // swapped by position.
  parent.subcommand(Command("supersede", "Mark <old> superseded by --by <new> in registry metadata")
                        .arg(required_positional("old", "ADR being superseded, e.g. ADR-0004"))
                        .arg(required_option("by"))
                        .arg(dry_run()));
  parent.subcommand(Command("check", "Validate ADR records and citations").arg(format_arg()));
  return parent;
}

// Turns the parsed group into the variant alternative of its verb. take_verb yields the name and
// the verb's matches, the name picks a branch, fields() fills that verb's struct, and as<G> wraps
// the struct, or the error, as the group's type. The other groups' from_arg_matches follow the
// same path.
Result<AdrCommand, Error> AdrCommand::from_arg_matches(ArgMatches& parent_matches) {
  auto verb = take_verb(parent_matches);
  if (!verb.ok()) return Err(std::move(verb).error());
  // The names bind by reference into `verb`, so `verb` must stay alive until the return. `m` has
  // to be mutable because extraction takes values out of it.
  auto& [name, m] = verb.value();
  using G = AdrCommand;
  // Each id listed here must be declared on the verb of the same name in augment_subcommands, and
  // a field left off the list would keep its struct default whatever the user typed.
  if (name == "init") return as<G>(fields(m, F(Init, dry_run)));
  if (name == "add") return as<G>(fields(m, F(Add, title), F(Add, dry_run)));
  if (name == "list") return as<G>(fields(m, F(List, format)));
  if (name == "accept") return as<G>(fields(m, F(Accept, id), F(Accept, dry_run)));
  if (name == "reject") return as<G>(fields(m, F(Reject, id), F(Reject, dry_run)));
  if (name == "deprecate") return as<G>(fields(m, F(Deprecate, id), F(Deprecate, dry_run)));
  if (name == "supersede") return as<G>(fields(m, F(Supersede, old), F(Supersede, by), F(Supersede, dry_run)));
  if (name == "check") return as<G>(fields(m, F(Check, format)));
  // Reached when no branch knows the name, which includes a verb that was added to
  // augment_subcommands but not here. The error then carries the verb's name.
  return Err(parser::invalid_subcommand(name));
}

// ---- layers ----------------------------------------------------------------------------------

// The level of `layers add` is accepted both as the second positional word and as `--level`
// (the form other front ends send); giving both is a usage error.
constexpr const char* kLevelOption = "level_option";

// Declares the layer verbs. All of them except `list` and `check` take dry_run, and only `init`
// and `check` take a graph, since those two work from crate dependencies.
Command LayersCommand::augment_subcommands(Command parent) {
  // The definition does not make the three strategy arguments exclusive, nor does it require one,
  // so Init can arrive with none or several of them set. The choice between them is not made at
  // this stage.
  parent.subcommand(
      Command("init", "Initialize binary layer policy from a starter strategy")
          .arg(Arg::option("single_layer", "All crates in one layer with this name"))
          .arg(Arg::flag("from_crate_prefixes", "Group crates by name prefix"))
          .arg(Arg::flag("from_current_graph", "Infer low-to-high ordering from the crate dependency DAG"))
          .arg(graph_arg())
          .arg(dry_run()));
  parent.subcommand(Command("list", "List configured layers").arg(format_arg()));
  // The level needs two ids because values are kept by id. long_("level") gives the second one its
  // public name `--level`, and signed_() has to stand on both so that either form can be read by
  // remove_signed. conflicts() rules out giving both.
  parent.subcommand(Command("add", "Add a new (initially empty) layer")
                        .arg(required_positional("name"))
                        .arg(required_positional("level").signed_().required_unless_present(kLevelOption))
                        .arg(Arg::option(kLevelOption).long_("level").value("LEVEL").signed_().conflicts("level"))
                        .arg(list("crate_names", "crate"))
                        .arg(dry_run()));
  parent.subcommand(Command("move", "Move a crate into a layer")
                        .arg(required_positional("crate_name"))
                        .arg(required_option("to"))
                        .arg(dry_run()));
  // The positional word is the layer that gains the dependency, and the option is the layer
  // depended upon: `layers allow cli --depends-on core` gives layer = cli and depends_on = core.
  // `disallow` uses the same shape, so a grant is revoked by repeating its arguments.
  parent.subcommand(Command("allow", "Allow a layer to depend on another")
                        .arg(required_positional("layer"))
                        .arg(required_option("depends_on"))
                        .arg(dry_run()));
  parent.subcommand(Command("disallow", "Revoke a previously-granted dependency permission (inverse of `allow`)")
                        .arg(required_positional("layer"))
                        .arg(required_option("depends_on"))
                        .arg(dry_run()));
  parent.subcommand(Command("unassign",
                            "Detach a crate from whatever layer holds it (inverse of `add`/ `move` "
                            "placement)")
                        .arg(required_positional("crate_name"))
                        .arg(dry_run()));
  parent.subcommand(Command("remove", "Delete a layer. Refuses if crates are still assigned to it unless `--force`")
                        .arg(required_positional("name"))
                        .arg(Arg::flag("force"))
                        .arg(dry_run()));
  // `fallback` has neither a default nor a requirement. Its absence is meaningful: it separates a
  // run that only suggests from one that assigns crates to the named layer.
  parent.subcommand(Command("sync", "Add crates missing from any layer to a fallback (or suggest)")
                        .arg(Arg::option("fallback"))
                        .arg(dry_run()));
  parent.subcommand(
      Command("check", "Validate crate dependencies against the layer policy").arg(graph_arg()).arg(format_arg()));
  return parent;
}

// Follows the common path except for `add`, whose level can come from either of two ids and
// therefore cannot be described by a single F() entry.
Result<LayersCommand, Error> LayersCommand::from_arg_matches(ArgMatches& parent_matches) {
  auto verb = take_verb(parent_matches);
  if (!verb.ok()) return Err(std::move(verb).error());
  auto& [name, m] = verb.value();
  using G = LayersCommand;
  if (name == "init")
    return as<G>(fields(m, F(Init, single_layer), F(Init, from_crate_prefixes), F(Init, from_current_graph),
                        F(Init, graph), F(Init, dry_run)));
  if (name == "list") return as<G>(fields(m, F(List, format)));
  // Add is put together by hand from three steps: the name, the level, then the remaining fields.
  // A field added to the struct must be added to this branch too, or it will keep its default
  // without any error.
  if (name == "add") {
    Add add;
    // fields() returns a whole Add in which only the listed members were filled. That is why
    // single members are moved over instead of assigning the struct, which would overwrite what is
    // already set.
    auto taken = fields(m, F(Add, name));
    if (!taken.ok()) return Err(std::move(taken).error());
    add.name = std::move(taken.value().name);
    // The positional form is tried first. For `layers add core 10` this finds 10 and the next line
    // is skipped; for `layers add core --level 10` it finds nothing and the option's id is asked
    // instead.
    auto level = m.remove_signed("level");
    if (!level) level = m.remove_signed(kLevelOption);
    // The tests look at presence, not at the number, so a level of 0 counts as given. When both
    // ids are empty the error names `level`, the word the user knows, and not the internal id
    // level_option.
    if (!level) return Err(parser::missing_argument("level"));
    add.level = *level;
    // `rest` is a second, separate Add: its name and level are unset, so only the two members
    // extracted here may be copied from it.
    auto rest = fields(m, F(Add, crate_names), F(Add, dry_run));
    if (!rest.ok()) return Err(std::move(rest).error());
    add.crate_names = std::move(rest.value().crate_names);
    add.dry_run = rest.value().dry_run;
    return G(std::move(add));
  }
  if (name == "move") return as<G>(fields(m, F(Move, crate_name), F(Move, to), F(Move, dry_run)));
  if (name == "allow") return as<G>(fields(m, F(Allow, layer), F(Allow, depends_on), F(Allow, dry_run)));
  if (name == "disallow") return as<G>(fields(m, F(Disallow, layer), F(Disallow, depends_on), F(Disallow, dry_run)));
  if (name == "unassign") return as<G>(fields(m, F(Unassign, crate_name), F(Unassign, dry_run)));
  if (name == "remove") return as<G>(fields(m, F(Remove, name), F(Remove, force), F(Remove, dry_run)));
  if (name == "sync") return as<G>(fields(m, F(Sync, fallback), F(Sync, dry_run)));
  if (name == "check") return as<G>(fields(m, F(Check, graph), F(Check, format)));
  return Err(parser::invalid_subcommand(name));
}

// ---- manage and adapters ---------------------------------------------------------------------

Command ManageCommand::augment_subcommands(Command parent) {
  // `list` takes no arguments at all, not even a format, unlike the `list` verbs of the other
  // groups. Giving it one means adding a field to List and changing how its branch below builds
  // the value.
  parent.subcommand(Command("list", "List every managed surface and the verbs it supports"));
  parent.subcommand(Command("status", "Cross-surface status summary (which surfaces are configured)")
                        .arg(format_arg(kFormatArgHelp)));
  return parent;
}

Result<ManageCommand, Error> ManageCommand::from_arg_matches(ArgMatches& parent_matches) {
  auto verb = take_verb(parent_matches);
  if (!verb.ok()) return Err(std::move(verb).error());
  auto& [name, m] = verb.value();
  // There is nothing to extract, so the alternative is built directly and this branch cannot fail.
  if (name == "list") return ManageCommand(List{});
  if (name == "status") return as<ManageCommand>(fields(m, F(Status, format)));
  return Err(parser::invalid_subcommand(name));
}

Command AdaptersCommand::augment_subcommands(Command parent) {
  parent.subcommand(Command("list", "List all configured adapters and support tiers").arg(format_arg(kFormatArgHelp)));
  // This path is declared without .path(), unlike the graph and index arguments, so it is handled
  // as plain text. It is also a required option here and not a positional word.
  parent.subcommand(Command("diagnose", "Diagnose which adapter handles a path")
                        .arg(required_option("path", "Workspace-relative path to inspect"))
                        .arg(format_arg(kFormatArgHelp)));
  return parent;
}

Result<AdaptersCommand, Error> AdaptersCommand::from_arg_matches(ArgMatches& parent_matches) {
  auto verb = take_verb(parent_matches);
  if (!verb.ok()) return Err(std::move(verb).error());
  auto& [name, m] = verb.value();
  using G = AdaptersCommand;
  if (name == "list") return as<G>(fields(m, F(List, format)));
  if (name == "diagnose") return as<G>(fields(m, F(Diagnose, path), F(Diagnose, format)));
  return Err(parser::invalid_subcommand(name));
}

// ---- doc_tree --------------------------------------------------------------------------------

Command DocTreeCommand::augment_subcommands(Command parent) {
  // Defaults are written as text even for numeric arguments. A bare `doc_tree outline` gives
  // max_items 80, and `--max-items 20` replaces it.
  parent.subcommand(Command("outline", "Render a bounded corpus outline")
                        .arg(Arg::option("max_items", "Maximum nodes to show").unsigned_().def("80"))
                        .arg(format_arg(kFormatArgHelp))
                        .arg(index_arg()));
  // words() lets the query be typed as several separate words. The query is not marked as
  // required, so this definition alone does not guarantee that one is present. The limit is 10
  // unless given.
  parent.subcommand(Command("search", "Search the DocTree tree and return breadcrumbed hits")
                        .arg(Arg::positional("query", "Query terms").words())
                        .arg(Arg::option("limit", "Maximum hits to return").unsigned_().def("10"))
                        .arg(format_arg(kFormatArgHelp))
                        .arg(index_arg()));
  // The id is kept as text and not marked unsigned_(), which matters for the legacy form: an id
  // such as 0012 would lose its leading zeros if it were read as a number.
  parent.subcommand(Command("node", "Inspect one DocTree node by node ID")
                        .arg(required_positional("node_id",
                                                 "DocTree node ID from outline/search output. Legacy "
                                                 "4-digit preorder IDs are accepted"))
                        .arg(format_arg(kFormatArgHelp))
                        .arg(index_arg()));
  return parent;
}

// All three verbs end with format and index, but each has its own struct, so the alternative held
// by the result is what tells a handler which verb ran.
Result<DocTreeCommand, Error> DocTreeCommand::from_arg_matches(ArgMatches& parent_matches) {
  auto verb = take_verb(parent_matches);
  if (!verb.ok()) return Err(std::move(verb).error());
  auto& [name, m] = verb.value();
  using G = DocTreeCommand;
  if (name == "outline") return as<G>(fields(m, F(Outline, max_items), F(Outline, format), F(Outline, index)));
  if (name == "search")
    return as<G>(fields(m, F(Search, query), F(Search, limit), F(Search, format), F(Search, index)));
  if (name == "node") return as<G>(fields(m, F(Node, node_id), F(Node, format), F(Node, index)));
  return Err(parser::invalid_subcommand(name));
}

// ---- landmines -------------------------------------------------------------------------------

namespace {

// Adds the five reference lists to `c` in place and returns the same object, so callers can keep
// chaining. Having `add`, `link` and `unlink` share it keeps their ids identical, so whatever can
// be linked can also be unlinked. with_help affects only the text of the last option.
Command& landmine_references(Command& c, bool with_help) {
  return c.arg(list("paths", "path"))
      .arg(list("symbols", "symbol"))
      .arg(list("related_adrs", "related-adr"))
      .arg(list("related_features", "related-feature"))
      .arg(list("related_invariants", "related-invariant",
                with_help ? "Invariant id(s) that guard against this landmine recurring" : ""));
}

}  // namespace

Command LandminesCommand::augment_subcommands(Command parent) {
  // The command needs a name of its own because landmine_references takes a non-const reference,
  // which cannot bind to a temporary. That is why `add`, `link` and `unlink` are built in steps
  // while the other verbs are single expressions.
  Command add("add", "Add a structured landmine record");
  // A new record needs only a title: severity falls back to medium and status to active. `owner`
  // has no default, so a missing owner stays missing.
  add.arg(required_option("title"))
      .arg(Arg::option("severity").def("medium"))
      .arg(Arg::option("status").def("active"))
      .arg(Arg::option("summary").def(""));
  landmine_references(add, true).arg(Arg::option("owner")).arg(dry_run());
  // Moved last, once all arguments are attached; the local is not used after this.
  parent.subcommand(std::move(add));

  Command link("link", "Link more paths/symbols/ADRs/features/invariants to a landmine");
  link.arg(required_positional("id"));
  landmine_references(link, false).arg(dry_run());
  parent.subcommand(std::move(link));

  Command unlink("unlink",
                 "Detach paths/symbols/ADRs/features/invariants from a landmine (the inverse of "
                 "`link`)");
  unlink.arg(required_positional("id"));
  landmine_references(unlink, false).arg(dry_run());
  parent.subcommand(std::move(unlink));

  // No option here has a default, in contrast to `add`. With one, `landmines update ID --title T`
  // would also deliver severity medium and could not be told from a request to change it.
  parent.subcommand(
      Command("update", "Correct a landmine's fields (no `--status`: a landmine is a tripwire, not a ticket)")
          .arg(required_positional("id"))
          .arg(Arg::option("title"))
          .arg(Arg::option("severity"))
          .arg(Arg::option("summary"))
          .arg(Arg::option("owner"))
          .arg(dry_run()));
  parent.subcommand(Command("remove",
                            "Remove a landmine record (only when invalid/duplicate or obsolete "
                            "because the referenced code is gone)")
                        .arg(required_positional("id"))
                        .arg(dry_run()));
  // `path` is an optional filter here, a single value under the same option name that fills the
  // `paths` list in `add` and `link`.
  parent.subcommand(Command("list", "List landmine records (optionally filtered by path)")
                        .arg(Arg::option("path"))
                        .arg(format_arg()));
  parent.subcommand(Command("check", "Validate referenced paths/symbols/ADRs").arg(graph_arg()).arg(format_arg()));
  parent.subcommand(Command("import", "Import the legacy `design/landmines.md`")
                        .arg(optional_file("design/landmines.md"))
                        .arg(dry_run()));
  return parent;
}

// Follows the common path. The field lists for `link` and `unlink` name the same members, and the
// separate structs are what keep the opposite operations apart after parsing.
Result<LandminesCommand, Error> LandminesCommand::from_arg_matches(ArgMatches& parent_matches) {
  auto verb = take_verb(parent_matches);
  if (!verb.ok()) return Err(std::move(verb).error());
  auto& [name, m] = verb.value();
  using G = LandminesCommand;
  if (name == "add")
    return as<G>(fields(m, F(Add, title), F(Add, severity), F(Add, status), F(Add, summary), F(Add, paths),
                        F(Add, symbols), F(Add, related_adrs), F(Add, related_features), F(Add, related_invariants),
                        F(Add, owner), F(Add, dry_run)));
  if (name == "link")
    return as<G>(fields(m, F(Link, id), F(Link, paths), F(Link, symbols), F(Link, related_adrs),
                        F(Link, related_features), F(Link, related_invariants), F(Link, dry_run)));
  if (name == "unlink")
    return as<G>(fields(m, F(Unlink, id), F(Unlink, paths), F(Unlink, symbols), F(Unlink, related_adrs),
                        F(Unlink, related_features), F(Unlink, related_invariants), F(Unlink, dry_run)));
  if (name == "update")
    return as<G>(fields(m, F(Update, id), F(Update, title), F(Update, severity), F(Update, summary), F(Update, owner),
                        F(Update, dry_run)));
  if (name == "remove") return as<G>(fields(m, F(Remove, id), F(Remove, dry_run)));
  if (name == "list") return as<G>(fields(m, F(List, path), F(List, format)));
  if (name == "check") return as<G>(fields(m, F(Check, graph), F(Check, format)));
  if (name == "import") return as<G>(fields(m, F(Import, file), F(Import, dry_run)));
  return Err(parser::invalid_subcommand(name));
}

// ---- doc-symbols -----------------------------------------------------------------------------

Command DocSymbolsCommand::augment_subcommands(Command parent) {
  parent.subcommand(
      Command("check", "Validate documented symbols against the allowlist").arg(graph_arg()).arg(format_arg()));
  // A reason is mandatory when an entry is created, while `update` leaves it optional so that
  // scope, owner or expiry can be changed alone. expires_at is declared as plain text, so no date
  // format is checked at this point.
  parent.subcommand(Command("allow", "Allow an unresolved documented symbol, with a reason")
                        .arg(required_positional("symbol"))
                        .arg(required_option("reason"))
                        .arg(list("paths", "path"))
                        .arg(Arg::option("owner"))
                        .arg(Arg::option("expires_at"))
                        .arg(dry_run()));
  parent.subcommand(Command("update",
                            "Update an existing allowlist entry's reason / scope / expiry. Errors "
                            "if the symbol is not already allowed (use `allow` to add)")
                        .arg(required_positional("symbol"))
                        .arg(Arg::option("reason"))
                        .arg(list("paths", "path"))
                        .arg(Arg::option("owner"))
                        .arg(Arg::option("expires_at"))
                        .arg(dry_run()));
  parent.subcommand(Command("remove", "Remove an allowlist entry").arg(required_positional("symbol")).arg(dry_run()));
  parent.subcommand(Command("list", "List allowlist entries").arg(format_arg()));
  parent.subcommand(Command("import", "Import the legacy `docs/.symbol-allowlist.txt`")
                        .arg(optional_file("docs/.symbol-allowlist.txt"))
                        .arg(dry_run()));
  return parent;
}

// `allow` and `update` carry the same members, but reason is required only for the first, so
// Update has to cope with its absence where Allow does not.
Result<DocSymbolsCommand, Error> DocSymbolsCommand::from_arg_matches(ArgMatches& parent_matches) {
  auto verb = take_verb(parent_matches);
  if (!verb.ok()) return Err(std::move(verb).error());
  auto& [name, m] = verb.value();
  using G = DocSymbolsCommand;
  if (name == "check") return as<G>(fields(m, F(Check, graph), F(Check, format)));
  if (name == "allow")
    return as<G>(fields(m, F(Allow, symbol), F(Allow, reason), F(Allow, paths), F(Allow, owner), F(Allow, expires_at),
                        F(Allow, dry_run)));
  if (name == "update")
    return as<G>(fields(m, F(Update, symbol), F(Update, reason), F(Update, paths), F(Update, owner),
                        F(Update, expires_at), F(Update, dry_run)));
  if (name == "remove") return as<G>(fields(m, F(Remove, symbol), F(Remove, dry_run)));
  if (name == "list") return as<G>(fields(m, F(List, format)));
  if (name == "import") return as<G>(fields(m, F(Import, file), F(Import, dry_run)));
  return Err(parser::invalid_subcommand(name));
}

// ---- invariants ------------------------------------------------------------------------------

Command InvariantsCommand::augment_subcommands(Command parent) {
  // `id` is an optional named option here but a required positional word in the verbs that address
  // an existing record. Leaving it out is what asks for an id to be allocated, so it must not be
  // given a default.
  parent.subcommand(Command("add", "Add an invariant declaration (auto-allocates id when omitted)")
                        .arg(Arg::option("id"))
                        .arg(required_option("statement"))
                        .arg(Arg::option("module"))
                        .arg(Arg::option("status").def("active"))
                        .arg(list("sites", "site"))
                        .arg(list("tests", "test"))
                        .arg(list("symbols", "symbol"))
                        .arg(list("related_adrs", "related-adr"))
                        .arg(dry_run()));
  // Builds `link` and `unlink` with one shape so that both accept the same sites and tests. The
  // plain `auto` return type yields a Command by value; returning the chain's result by reference
  // would leave it pointing into a temporary that is gone.
  auto attach = [](const char* verb, const char* about) {
    return Command(verb, about)
        .arg(required_positional("id"))
        .arg(list("sites", "site"))
        .arg(list("tests", "test"))
        .arg(dry_run());
  };
  parent.subcommand(attach("link",
                           "Attach source sites and/or test-name substrings to an invariant. The "
                           "unified attach idiom (`link`/`unlink`); the older `site`/`test` "
                           "subcommands are kept as deprecated, hidden aliases that forward here"));
  parent.subcommand(attach("unlink", "Detach sites/tests from an invariant (the inverse of `link`)"));
  parent.subcommand(Command("update",
                            "Correct an invariant's fields (no `--status`: the lifecycle is the "
                            "`deprecate`/`reactivate` verbs)")
                        .arg(required_positional("id"))
                        .arg(Arg::option("statement"))
                        .arg(Arg::option("module"))
                        .arg(Arg::option("owner"))
                        .arg(dry_run()));
  // Serves the three verbs that need nothing but a record id. As with `attach`, the Command is
  // returned by value.
  auto by_id = [](const char* verb, const char* about) {
    return Command(verb, about).arg(required_positional("id")).arg(dry_run());
  };
  parent.subcommand(by_id("deprecate",
                          "Mark an invariant deprecated — the asserted rule was intentionally "
                          "retired, so `check-invariants` stops expecting instrumentation"));
  parent.subcommand(by_id("reactivate", "Re-activate a deprecated invariant (inverse of `deprecate`)"));
  parent.subcommand(by_id("remove", "Remove an invariant record (invalid/duplicate only)"));
  // hide() affects the help listing only: the verb still parses, has its own branch below and
  // appears in command_paths(). It takes one required `--path`, where `link` takes a repeatable
  // `--site`.
  parent.subcommand(Command("site", "Deprecated: use `link --site PATH` instead. Hidden from help")
                        .arg(required_positional("id"))
                        .arg(required_option("path"))
                        .arg(dry_run())
                        .hide());
  parent.subcommand(Command("test", "Deprecated: use `link --test NAME` instead. Hidden from help")
                        .arg(required_positional("id"))
                        .arg(required_option("name"))
                        .arg(dry_run())
                        .hide());
  parent.subcommand(Command("list", "List invariant records").arg(format_arg()));
  parent.subcommand(Command("check", "Validate instrumentation and test links").arg(graph_arg()).arg(format_arg()));
  // The flag and the file are not exclusive. With `--from-call-sites` alone, `file` still holds
  // design/invariants.toml, so a filled file does not show that the user named one; the flag
  // decides which import is meant.
  parent.subcommand(Command("import",
                            "Import the legacy `design/invariants.toml`, or draft records from "
                            "observed call sites with `--from-call-sites`")
                        .arg(Arg::flag("from_call_sites"))
                        .arg(optional_file("design/invariants.toml"))
                        .arg(dry_run()));
  return parent;
}

// Follows the common path. The hidden verbs `site` and `test` come out as their own alternatives
// and are not rewritten as Link here, so code that handles the variant has to deal with them too.
Result<InvariantsCommand, Error> InvariantsCommand::from_arg_matches(ArgMatches& parent_matches) {
  auto verb = take_verb(parent_matches);
  if (!verb.ok()) return Err(std::move(verb).error());
  auto& [name, m] = verb.value();
  using G = InvariantsCommand;
  if (name == "add")
    return as<G>(fields(m, F(Add, id), F(Add, statement), F(Add, module), F(Add, status), F(Add, sites), F(Add, tests),
                        F(Add, symbols), F(Add, related_adrs), F(Add, dry_run)));
  if (name == "link") return as<G>(fields(m, F(Link, id), F(Link, sites), F(Link, tests), F(Link, dry_run)));
  if (name == "unlink") return as<G>(fields(m, F(Unlink, id), F(Unlink, sites), F(Unlink, tests), F(Unlink, dry_run)));
  if (name == "update")
    return as<G>(
        fields(m, F(Update, id), F(Update, statement), F(Update, module), F(Update, owner), F(Update, dry_run)));
  if (name == "deprecate") return as<G>(fields(m, F(Deprecate, id), F(Deprecate, dry_run)));
  if (name == "reactivate") return as<G>(fields(m, F(Reactivate, id), F(Reactivate, dry_run)));
  if (name == "remove") return as<G>(fields(m, F(Remove, id), F(Remove, dry_run)));
  if (name == "site") return as<G>(fields(m, F(Site, id), F(Site, path), F(Site, dry_run)));
  if (name == "test") return as<G>(fields(m, F(Test, id), F(Test, name), F(Test, dry_run)));
  if (name == "list") return as<G>(fields(m, F(List, format)));
  if (name == "check") return as<G>(fields(m, F(Check, graph), F(Check, format)));
  if (name == "import") return as<G>(fields(m, F(Import, from_call_sites), F(Import, file), F(Import, dry_run)));
  return Err(parser::invalid_subcommand(name));
}

// ---- feature-catalog -------------------------------------------------------------------------

namespace {
// Must list the same verbs as augment_subcommands and from_arg_matches below. The size is fixed:
// an eighth name without a larger count does not compile, and a larger count without a name leaves
// a null pointer that the comparison in has_subcommand would read.
constexpr std::array<const char*, 7> kFeatureCatalogVerbs = {"init",  "add",    "update", "tag",
                                                             "untag", "remove", "check"};
}

// Answers whether a word is one of this group's verbs without building the parser tables. The
// match is exact and case-sensitive, so `Init` or an empty name gives false.
bool FeatureCatalogCommand::has_subcommand(std::string_view name) {
  for (const char* v : kFeatureCatalogVerbs) {
    if (name == v) return true;
  }
  return false;
}

Command FeatureCatalogCommand::augment_subcommands(Command parent) {
  // The field is called source but the user types `--from`. one_of limits it to three values, so
  // `--from checklists` is accepted and an unlisted word is a usage error; leaving it out means
  // graph.
  parent.subcommand(Command("init", "Create the managed feature registry from the current graph")
                        .arg(catalog("Registry file to write"))
                        .arg(Arg::flag("force", "Overwrite an existing registry file"))
                        .arg(Arg::option("source", "Source records to import into the managed registry")
                                 .long_("from")
                                 .value("SOURCE")
                                 .one_of({"graph", "checklists", "all"})
                                 .def("graph")));
  // `phase` has no default in the table because its fallback depends on another argument: for
  // `--tag core::search` it would be the prefix core. It therefore stays absent here, while status
  // is filled with planned.
  parent.subcommand(Command("add", "Add a feature to the managed registry")
                        .arg(required_option("tag", "Primary @feature tag, using prefix::slug syntax"))
                        .arg(required_option("name", "Human-readable feature name"))
                        .arg(Arg::option("phase", "Phase key. Defaults to the tag prefix"))
                        .arg(Arg::option("status", "Lifecycle/status label").def("planned"))
                        .arg(Arg::option("description", "Optional description").def(""))
                        .arg(list("crate_names", "crate", "Primary crate for this feature. Repeat for multiple crates"))
                        .arg(catalog(kUpdateRegistryHelp)));
  // Only the tag is required, to find the entry. The other fields carry no defaults, not even
  // status, so that an omitted option is not mistaken for a new value. The crates given replace
  // the stored list and are not added to it.
  parent.subcommand(Command("update", "Update feature metadata in the managed registry")
                        .arg(required_option("tag", "Primary @feature tag to update"))
                        .arg(Arg::option("name"))
                        .arg(Arg::option("phase"))
                        .arg(Arg::option("status"))
                        .arg(Arg::option("description"))
                        .arg(list("crate_names", "crate", "Replace crate list. Repeat for multiple crates"))
                        .arg(catalog(kUpdateRegistryHelp)));
  // Two tags are involved: `--feature core::search --tag core::find` puts the owning feature in
  // feature_tag and the extra alias in tag. The id differs from the long name so that the two
  // fields stay easy to tell apart.
  parent.subcommand(
      Command("tag", "Add an additional valid @feature tag for a declared feature")
          .arg(required_option("feature_tag", "Primary feature tag that owns this alias").long_("feature"))
          .arg(required_option("tag", "Additional valid @feature tag"))
          .arg(catalog(kUpdateRegistryHelp)));
  parent.subcommand(Command("untag", "Drop an additional alias tag from a declared feature (inverse of `tag`)")
                        .arg(required_option("feature_tag").long_("feature"))
                        .arg(required_option("tag"))
                        .arg(catalog()));
  // The tag is a positional word here, while `add`, `update`, `tag` and `untag` take it as
  // `--tag`. Extraction does not notice the difference, as both forms use the id `tag`.
  parent.subcommand(
      Command("remove",
              "Delete a declared feature from the managed registry. `tag` matches the primary tag "
              "or any alias")
          .arg(required_positional("tag", "Primary or alias @feature tag identifying the entry to delete"))
          .arg(catalog()));
  parent.subcommand(
      Command("check", "Validate the managed feature registry file").arg(catalog("Registry file to validate")));
  return parent;
}

// A missing verb is an error here, although the FeatureCatalog struct holds its command as an
// optional. A caller that allows the bare group has to find out whether a verb was given before
// calling this.
Result<FeatureCatalogCommand, Error> FeatureCatalogCommand::from_arg_matches(ArgMatches& parent_matches) {
  auto verb = take_verb(parent_matches);
  if (!verb.ok()) return Err(std::move(verb).error());
  auto& [name, m] = verb.value();
  using G = FeatureCatalogCommand;
  if (name == "init") return as<G>(fields(m, F(Init, catalog), F(Init, force), F(Init, source)));
  if (name == "add")
    return as<G>(fields(m, F(Add, tag), F(Add, name), F(Add, phase), F(Add, status), F(Add, description),
                        F(Add, crate_names), F(Add, catalog)));
  if (name == "update")
    return as<G>(fields(m, F(Update, tag), F(Update, name), F(Update, phase), F(Update, status), F(Update, description),
                        F(Update, crate_names), F(Update, catalog)));
  if (name == "tag") return as<G>(fields(m, F(Tag, feature_tag), F(Tag, tag), F(Tag, catalog)));
  if (name == "untag") return as<G>(fields(m, F(Untag, feature_tag), F(Untag, tag), F(Untag, catalog)));
  if (name == "remove") return as<G>(fields(m, F(Remove, tag), F(Remove, catalog)));
  if (name == "check") return as<G>(fields(m, F(Check, catalog)));
  return Err(parser::invalid_subcommand(name));
}

// ---- quality-baseline ------------------------------------------------------------------------

Command QualityBaselineCommand::augment_subcommands(Command parent) {
  parent.subcommand(
      Command("status", "Show current graph counts vs. the accepted baseline").arg(graph_arg()).arg(format_arg()));
  parent.subcommand(
      Command("diff", "Show kind-by-kind deltas vs. the accepted baseline").arg(graph_arg()).arg(format_arg()));
  // `reason` must be typed, while accepted_by falls back to user, so an accepted baseline comes
  // with both values after a successful parse.
  parent.subcommand(Command("accept", "Accept the current graph shape as the new baseline")
                        .arg(required_option("reason"))
                        .arg(Arg::option("accepted_by").def("user"))
                        .arg(graph_arg())
                        .arg(dry_run()));
  // `from_current` is an ordinary flag and is not required, so Reset may arrive with it false;
  // this stage passes the value on without judging it.
  parent.subcommand(Command("reset", "Reset the baseline to the current graph")
                        .arg(Arg::flag("from_current"))
                        .arg(graph_arg())
                        .arg(dry_run()));
  parent.subcommand(Command("import", "Import the legacy `.vellix/quality-baseline.json`")
                        .arg(optional_file(".vellix/quality-baseline.json"))
                        .arg(dry_run()));
  return parent;
}

// Follows the common path. `status` and `diff` extract the same two members and differ only in the
// alternative they produce.
Result<QualityBaselineCommand, Error> QualityBaselineCommand::from_arg_matches(ArgMatches& parent_matches) {
  auto verb = take_verb(parent_matches);
  if (!verb.ok()) return Err(std::move(verb).error());
  auto& [name, m] = verb.value();
  using G = QualityBaselineCommand;
  if (name == "status") return as<G>(fields(m, F(Status, graph), F(Status, format)));
  if (name == "diff") return as<G>(fields(m, F(Diff, graph), F(Diff, format)));
  if (name == "accept")
    return as<G>(fields(m, F(Accept, reason), F(Accept, accepted_by), F(Accept, graph), F(Accept, dry_run)));
  if (name == "reset") return as<G>(fields(m, F(Reset, from_current), F(Reset, graph), F(Reset, dry_run)));
  if (name == "import") return as<G>(fields(m, F(Import, file), F(Import, dry_run)));
  return Err(parser::invalid_subcommand(name));
}

// ---- findings-baseline -----------------------------------------------------------------------

Command FindingsBaselineCommand::augment_subcommands(Command parent) {
  // No verb in this group takes a graph, unlike quality-baseline, so graph_arg is absent from all
  // of its definitions.
  parent.subcommand(Command("status", "Show accepted, live, new, and stale finding counts").arg(format_arg()));
  parent.subcommand(Command("accept", "Accept currently-live findings into the baseline")
                        .arg(required_option("reason"))
                        .arg(Arg::option("accepted_by").def("user"))
                        .arg(Arg::option("surface").def("all"))
                        .arg(dry_run()));
  // Takes no `--surface`, so a reset cannot be narrowed to one surface the way `accept` and
  // `prune` can; those two default to all.
  parent.subcommand(Command("reset", "Reset the baseline to an empty accepted set").arg(dry_run()));
  parent.subcommand(Command("prune", "Drop accepted IDs that are not live in current reports")
                        .arg(Arg::option("surface").def("all"))
                        .arg(dry_run()));
  return parent;
}

// Follows the common path. Since Accept and Prune get their surface from a default, the field is
// filled even when the user names none.
Result<FindingsBaselineCommand, Error> FindingsBaselineCommand::from_arg_matches(ArgMatches& parent_matches) {
  auto verb = take_verb(parent_matches);
  if (!verb.ok()) return Err(std::move(verb).error());
  auto& [name, m] = verb.value();
  using G = FindingsBaselineCommand;
  if (name == "status") return as<G>(fields(m, F(Status, format)));
  if (name == "accept")
    return as<G>(fields(m, F(Accept, reason), F(Accept, accepted_by), F(Accept, surface), F(Accept, dry_run)));
  if (name == "reset") return as<G>(fields(m, F(Reset, dry_run)));
  if (name == "prune") return as<G>(fields(m, F(Prune, surface), F(Prune, dry_run)));
  return Err(parser::invalid_subcommand(name));
}

#undef F

}  // namespace vellix::cli
