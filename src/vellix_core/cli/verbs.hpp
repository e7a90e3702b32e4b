// The nested verbs of the command groups (`adr`, `layers`, `manage`, `adapters`, `doc_tree`,
// `landmines`, `doc-symbols`, `invariants`, `feature-catalog`, `quality-baseline`,
// `findings-baseline`): their typed values, the declarations that add them to their parent
// command, and the conversion of a parent's parse result into the value.
//
// This file is part of the `cli` module (namespace `vellix::cli`); cli.hpp holds the root and
// the top-level commands. Each group is one type deriving from std::variant, with one struct
// per verb in declaration order (`LayersCommand::Add`, ...), so handlers can std::visit it.
// Every field is filled from the argument whose id is the field's name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/cli/parser.hpp"
#include "base/result.hpp"

namespace vellix::cli {

using Path = std::filesystem::path;
using OptText = std::optional<std::string>;
using Texts = std::vector<std::string>;

// Verb values of the groups. Each namespace holds one group's verbs; the group type below
// re-exports them as nested names.
namespace adr_verbs {
// Each verb struct is an aggregate, so its fields can be set by position or by designated
// initializer. Field order is therefore part of its interface: a new string placed before an
// existing one shifts positional values without a compile error. The defaulted equality compares
// field by field and is what lets whole groups be compared, since comparing two variants needs
// equality on each alternative.
struct Init {
  bool dry_run = false;
  bool operator==(const Init&) const = default;
};
struct Add {
  std::string title{};
  bool dry_run = false;
  bool operator==(const Add&) const = default;
};
struct List {
  std::string format{};
  bool operator==(const List&) const = default;
};
struct Accept {
  std::string id{};
  bool dry_run = false;
  bool operator==(const Accept&) const = default;
};
struct Reject {
  std::string id{};
  bool dry_run = false;
  bool operator==(const Reject&) const = default;
};
struct Deprecate {
  std::string id{};
  bool dry_run = false;
  bool operator==(const Deprecate&) const = default;
};
// `old` and `by` have the same type, so swapping them in a positional initializer compiles
// silently. Naming them, as in `{.old = "1", .by = "2"}`, keeps the direction of the replacement
// visible.
struct Supersede {
  std::string old{};
  std::string by{};
  bool dry_run = false;
  bool operator==(const Supersede&) const = default;
};
struct Check {
  std::string format{};
  bool operator==(const Check&) const = default;
};
}  // namespace adr_verbs

namespace layers_verbs {
// The type lets `single_layer`, `from_crate_prefixes` and `from_current_graph` be set in any
// combination, including none, so code that needs exactly one of them cannot rely on the struct to
// guarantee it.
struct Init {
  OptText single_layer{};
  bool from_crate_prefixes = false;
  bool from_current_graph = false;
  Path graph{};
  bool dry_run = false;
  bool operator==(const Init&) const = default;
};
struct List {
  std::string format{};
  bool operator==(const List&) const = default;
};
// `level` is signed, so a negative level can be represented. Its 0 is the value of a struct built
// directly in code and can't be told apart from a level of 0 that was given.
struct Add {
  std::string name{};
  std::int64_t level = 0;
  Texts crate_names{};
  bool dry_run = false;
  bool operator==(const Add&) const = default;
};
// `crate_name` is a single crate, unlike the `crate_names` list of Add, so moving several crates
// takes one Move value for each.
struct Move {
  std::string crate_name{};
  std::string to{};
  bool dry_run = false;
  bool operator==(const Move&) const = default;
};
// The pair is directional: {"a", "b"} and {"b", "a"} are different values. Disallow has the same
// fields but is a separate type, so a visitor picks its branch by type and never by the contents.
struct Allow {
  std::string layer{};
  std::string depends_on{};
  bool dry_run = false;
  bool operator==(const Allow&) const = default;
};
struct Disallow {
  std::string layer{};
  std::string depends_on{};
  bool dry_run = false;
  bool operator==(const Disallow&) const = default;
};
struct Unassign {
  std::string crate_name{};
  bool dry_run = false;
  bool operator==(const Unassign&) const = default;
};
struct Remove {
  std::string name{};
  bool force = false;
  bool dry_run = false;
  bool operator==(const Remove&) const = default;
};
// An unset `fallback` is distinct from an empty string: the first means no value is held, the
// second is a held value of length zero. Test the optional before reading it.
struct Sync {
  OptText fallback{};
  bool dry_run = false;
  bool operator==(const Sync&) const = default;
};
struct Check {
  Path graph{};
  std::string format{};
  bool operator==(const Check&) const = default;
};
}  // namespace layers_verbs

namespace manage_verbs {
// With no fields, the verb's whole meaning is that it is the active alternative, and two List
// values always compare equal.
struct List {
  bool operator==(const List&) const = default;
};
struct Status {
  std::string format{};
  bool operator==(const Status&) const = default;
};
}  // namespace manage_verbs

namespace adapters_verbs {
struct List {
  std::string format{};
  bool operator==(const List&) const = default;
};
struct Diagnose {
  std::string path{};
  std::string format{};
  bool operator==(const Diagnose&) const = default;
};
}  // namespace adapters_verbs

namespace doc_tree_verbs {
// The 0 in `max_items` is a plain integer here, with no separate state for an absent limit.
// `index` does have one: nullopt differs from an empty path that was given.
struct Outline {
  std::uint64_t max_items = 0;
  std::string format{};
  std::optional<Path> index{};
  bool operator==(const Outline&) const = default;
};
// `query` is kept as a list of separate strings, so a handler that needs one phrase has to join
// them itself. Equality respects order: {"layer", "graph"} differs from {"graph", "layer"}.
struct Search {
  Texts query{};
  std::uint64_t limit = 0;
  std::string format{};
  std::optional<Path> index{};
  bool operator==(const Search&) const = default;
};
struct Node {
  std::string node_id{};
  std::string format{};
  std::optional<Path> index{};
  bool operator==(const Node&) const = default;
};
}  // namespace doc_tree_verbs

namespace landmines_verbs {
// The five lists can all be empty, and an empty list is the only sign that nothing was supplied
// for it. `owner` is optional, so its absence can be told apart from an empty name.
struct Add {
  std::string title{};
  std::string severity{};
  std::string status{};
  std::string summary{};
  Texts paths{};
  Texts symbols{};
  Texts related_adrs{};
  Texts related_features{};
  Texts related_invariants{};
  OptText owner{};
  bool dry_run = false;
  bool operator==(const Add&) const = default;
};
// Link and Unlink carry the same five lists as Add, so a new kind of reference has to be added to
// all three structs, as well as to their arguments, to stay usable in each verb.
struct Link {
  std::string id{};
  Texts paths{};
  Texts symbols{};
  Texts related_adrs{};
  Texts related_features{};
  Texts related_invariants{};
  bool dry_run = false;
  bool operator==(const Link&) const = default;
};
struct Unlink {
  std::string id{};
  Texts paths{};
  Texts symbols{};
  Texts related_adrs{};
  Texts related_features{};
  Texts related_invariants{};
  bool dry_run = false;
  bool operator==(const Unlink&) const = default;
};
// An unset optional means that field was not given, which lets a handler leave the stored value
// alone; a held empty string is a different request. `status` and the reference lists of Add have
// no counterpart here.
struct Update {
  std::string id{};
  OptText title{};
  OptText severity{};
  OptText summary{};
  OptText owner{};
  bool dry_run = false;
  bool operator==(const Update&) const = default;
};
struct Remove {
  std::string id{};
  bool dry_run = false;
  bool operator==(const Remove&) const = default;
};
struct List {
  OptText path{};
  std::string format{};
  bool operator==(const List&) const = default;
};
struct Check {
  Path graph{};
  std::string format{};
  bool operator==(const Check&) const = default;
};
struct Import {
  Path file{};
  bool dry_run = false;
  bool operator==(const Import&) const = default;
};
}  // namespace landmines_verbs

namespace doc_symbols_verbs {
struct Check {
  Path graph{};
  std::string format{};
  bool operator==(const Check&) const = default;
};
// `expires_at` is carried as raw text, so nothing in this type shows that it is a well-formed
// date. `reason` is a plain string here but optional in Update.
struct Allow {
  std::string symbol{};
  std::string reason{};
  Texts paths{};
  OptText owner{};
  OptText expires_at{};
  bool dry_run = false;
  bool operator==(const Allow&) const = default;
};
// `paths` is not optional, unlike the other editable fields: an empty list can't show whether the
// paths were left out or meant to be cleared.
struct Update {
  std::string symbol{};
  OptText reason{};
  Texts paths{};
  OptText owner{};
  OptText expires_at{};
  bool dry_run = false;
  bool operator==(const Update&) const = default;
};
struct Remove {
  std::string symbol{};
  bool dry_run = false;
  bool operator==(const Remove&) const = default;
};
struct List {
  std::string format{};
  bool operator==(const List&) const = default;
};
struct Import {
  Path file{};
  bool dry_run = false;
  bool operator==(const Import&) const = default;
};
}  // namespace doc_symbols_verbs

namespace invariants_verbs {
// `id` is optional in this verb alone; Link, Update, Remove and the others that address one entry
// hold it as a plain string. A handler must therefore deal with nullopt before using an id.
struct Add {
  OptText id{};
  std::string statement{};
  OptText module{};
  std::string status{};
  Texts sites{};
  Texts tests{};
  Texts symbols{};
  Texts related_adrs{};
  bool dry_run = false;
  bool operator==(const Add&) const = default;
};
// Only sites and tests can be linked or unlinked. The `symbols` and `related_adrs` lists appear in
// Add and in no other verb of this group.
struct Link {
  std::string id{};
  Texts sites{};
  Texts tests{};
  bool dry_run = false;
  bool operator==(const Link&) const = default;
};
struct Unlink {
  std::string id{};
  Texts sites{};
  Texts tests{};
  bool dry_run = false;
  bool operator==(const Unlink&) const = default;
};
// `owner` can be given here although Add has no such field. Status is absent, because the status
// changes are the separate verbs Deprecate and Reactivate.
struct Update {
  std::string id{};
  OptText statement{};
  OptText module{};
  OptText owner{};
  bool dry_run = false;
  bool operator==(const Update&) const = default;
};
struct Deprecate {
  std::string id{};
  bool dry_run = false;
  bool operator==(const Deprecate&) const = default;
};
struct Reactivate {
  std::string id{};
  bool dry_run = false;
  bool operator==(const Reactivate&) const = default;
};
struct Remove {
  std::string id{};
  bool dry_run = false;
  bool operator==(const Remove&) const = default;
};
struct Site {
  std::string id{};
  std::string path{};
  bool dry_run = false;
  bool operator==(const Site&) const = default;
};
struct Test {
  std::string id{};
  std::string name{};
  bool dry_run = false;
  bool operator==(const Test&) const = default;
};
struct List {
  std::string format{};
  bool operator==(const List&) const = default;
};
struct Check {
  Path graph{};
  std::string format{};
  bool operator==(const Check&) const = default;
};
// `file` is a plain path, so when no file was given it can only be empty. Check `from_call_sites`
// as well before treating `file` as the input.
struct Import {
  bool from_call_sites = false;
  Path file{};
  bool dry_run = false;
  bool operator==(const Import&) const = default;
};
}  // namespace invariants_verbs

// The source records of `feature-catalog init --from`, in the order of its possible values.
enum class FeatureRegistrySource { Graph, Checklists, All };

namespace feature_catalog_verbs {
// The field is named `source` although the option is written `--from`, so its argument must keep
// the id `source`. No verb of this group has a `dry_run` field, so handlers have no preview
// request to honour.
struct Init {
  Path catalog{};
  bool force = false;
  FeatureRegistrySource source = FeatureRegistrySource::Graph;
  bool operator==(const Init&) const = default;
};
struct Add {
  std::string tag{};
  std::string name{};
  OptText phase{};
  std::string status{};
  std::string description{};
  Texts crate_names{};
  Path catalog{};
  bool operator==(const Add&) const = default;
};
// An empty `crate_names` is ambiguous in the way optional fields are not: with `name` unset and
// `crate_names` empty, only `name` is known to have been left out.
struct Update {
  std::string tag{};
  OptText name{};
  OptText phase{};
  OptText status{};
  OptText description{};
  Texts crate_names{};
  Path catalog{};
  bool operator==(const Update&) const = default;
};
// `feature_tag` and `tag` are both strings, so a swapped positional initializer still compiles.
// Untag has the same layout but is a distinct type.
struct Tag {
  std::string feature_tag{};
  std::string tag{};
  Path catalog{};
  bool operator==(const Tag&) const = default;
};
struct Untag {
  std::string feature_tag{};
  std::string tag{};
  Path catalog{};
  bool operator==(const Untag&) const = default;
};
struct Remove {
  std::string tag{};
  Path catalog{};
  bool operator==(const Remove&) const = default;
};
struct Check {
  Path catalog{};
  bool operator==(const Check&) const = default;
};
}  // namespace feature_catalog_verbs

namespace quality_baseline_verbs {
struct Status {
  Path graph{};
  std::string format{};
  bool operator==(const Status&) const = default;
};
struct Diff {
  Path graph{};
  std::string format{};
  bool operator==(const Diff&) const = default;
};
struct Accept {
  std::string reason{};
  std::string accepted_by{};
  Path graph{};
  bool dry_run = false;
  bool operator==(const Accept&) const = default;
};
// `from_current` and `graph` are independent fields: a graph path may be held while the flag is
// false. The Reset of the findings baseline has neither.
struct Reset {
  bool from_current = false;
  Path graph{};
  bool dry_run = false;
  bool operator==(const Reset&) const = default;
};
struct Import {
  Path file{};
  bool dry_run = false;
  bool operator==(const Import&) const = default;
};
}  // namespace quality_baseline_verbs

namespace findings_baseline_verbs {
struct Status {
  std::string format{};
  bool operator==(const Status&) const = default;
};
struct Accept {
  std::string reason{};
  std::string accepted_by{};
  std::string surface{};
  bool dry_run = false;
  bool operator==(const Accept&) const = default;
};
struct Reset {
  bool dry_run = false;
  bool operator==(const Reset&) const = default;
};
// `surface` is a plain string, so an empty value is the only way this type can show that no
// surface was named.
struct Prune {
  std::string surface{};
  bool dry_run = false;
  bool operator==(const Prune&) const = default;
};
}  // namespace findings_baseline_verbs

// Each group: the verb value, `augment_subcommands` (appends the verbs to the parent's
// definition, in declaration order) and `from_arg_matches` (moves the chosen verb and its
// values out of the parent's parse result).
#define VELLIX_CLI_VERB_GROUP_API(Group)                              \
  using variant::variant;                                             \
  static parser::Command augment_subcommands(parser::Command parent); \
  static Result<Group, parser::Error> from_arg_matches(parser::ArgMatches& parent_matches)

// The alternatives' order fixes each verb's index and the default: a default-constructed group
// holds its first verb, here Init with `dry_run` false. The group adds no data members to its
// variant base. Comparing two groups checks the index first, so Accept{"1"} and Reject{"1"} are
// unequal even though their fields match.
struct AdrCommand : std::variant<adr_verbs::Init, adr_verbs::Add, adr_verbs::List, adr_verbs::Accept, adr_verbs::Reject,
                                 adr_verbs::Deprecate, adr_verbs::Supersede, adr_verbs::Check> {
  using Init = adr_verbs::Init;
  using Add = adr_verbs::Add;
  using List = adr_verbs::List;
  using Accept = adr_verbs::Accept;
  using Reject = adr_verbs::Reject;
  using Deprecate = adr_verbs::Deprecate;
  using Supersede = adr_verbs::Supersede;
  using Check = adr_verbs::Check;
  // The inherited constructors let a group be built straight from one of its verb values. The
  // return type names the group while it is still incomplete, which is allowed because a
  // declaration does not need the full type. Use the Command that `augment_subcommands` returns
  // and parse with it before calling `from_arg_matches`; that call takes its matches by non-const
  // reference and empties what it moves, so don't convert the same matches twice.
  VELLIX_CLI_VERB_GROUP_API(AdrCommand);
};

// A new verb needs its struct, a place in this list and an alias below. Visitors that spell out
// one overload per verb then fail to compile until they handle it, while a catch-all overload
// would hide the omission.
struct LayersCommand : std::variant<layers_verbs::Init, layers_verbs::List, layers_verbs::Add, layers_verbs::Move,
                                    layers_verbs::Allow, layers_verbs::Disallow, layers_verbs::Unassign,
                                    layers_verbs::Remove, layers_verbs::Sync, layers_verbs::Check> {
  using Init = layers_verbs::Init;
  using List = layers_verbs::List;
  using Add = layers_verbs::Add;
  using Move = layers_verbs::Move;
  using Allow = layers_verbs::Allow;
  using Disallow = layers_verbs::Disallow;
  using Unassign = layers_verbs::Unassign;
  using Remove = layers_verbs::Remove;
  using Sync = layers_verbs::Sync;
  using Check = layers_verbs::Check;
  VELLIX_CLI_VERB_GROUP_API(LayersCommand);
};

struct ManageCommand : std::variant<manage_verbs::List, manage_verbs::Status> {
  using List = manage_verbs::List;
  using Status = manage_verbs::Status;
  VELLIX_CLI_VERB_GROUP_API(ManageCommand);
};

struct AdaptersCommand : std::variant<adapters_verbs::List, adapters_verbs::Diagnose> {
  using List = adapters_verbs::List;
  using Diagnose = adapters_verbs::Diagnose;
  VELLIX_CLI_VERB_GROUP_API(AdaptersCommand);
};

struct DocTreeCommand : std::variant<doc_tree_verbs::Outline, doc_tree_verbs::Search, doc_tree_verbs::Node> {
  using Outline = doc_tree_verbs::Outline;
  using Search = doc_tree_verbs::Search;
  using Node = doc_tree_verbs::Node;
  VELLIX_CLI_VERB_GROUP_API(DocTreeCommand);
};

struct LandminesCommand
    : std::variant<landmines_verbs::Add, landmines_verbs::Link, landmines_verbs::Unlink, landmines_verbs::Update,
                   landmines_verbs::Remove, landmines_verbs::List, landmines_verbs::Check, landmines_verbs::Import> {
  using Add = landmines_verbs::Add;
  using Link = landmines_verbs::Link;
  using Unlink = landmines_verbs::Unlink;
  using Update = landmines_verbs::Update;
  using Remove = landmines_verbs::Remove;
  using List = landmines_verbs::List;
  using Check = landmines_verbs::Check;
  using Import = landmines_verbs::Import;
  VELLIX_CLI_VERB_GROUP_API(LandminesCommand);
};

// Check comes first, so a default-constructed value of this group is a Check with an empty graph
// path and format, not a neutral state.
struct DocSymbolsCommand : std::variant<doc_symbols_verbs::Check, doc_symbols_verbs::Allow, doc_symbols_verbs::Update,
                                        doc_symbols_verbs::Remove, doc_symbols_verbs::List, doc_symbols_verbs::Import> {
  using Check = doc_symbols_verbs::Check;
  using Allow = doc_symbols_verbs::Allow;
  using Update = doc_symbols_verbs::Update;
  using Remove = doc_symbols_verbs::Remove;
  using List = doc_symbols_verbs::List;
  using Import = doc_symbols_verbs::Import;
  VELLIX_CLI_VERB_GROUP_API(DocSymbolsCommand);
};

// Site and Test each name one item of an invariant, while Link and Unlink take lists of both. They
// are separate alternatives, so a visitor needs a branch for each of the four.
struct InvariantsCommand
    : std::variant<invariants_verbs::Add, invariants_verbs::Link, invariants_verbs::Unlink, invariants_verbs::Update,
                   invariants_verbs::Deprecate, invariants_verbs::Reactivate, invariants_verbs::Remove,
                   invariants_verbs::Site, invariants_verbs::Test, invariants_verbs::List, invariants_verbs::Check,
                   invariants_verbs::Import> {
  using Add = invariants_verbs::Add;
  using Link = invariants_verbs::Link;
  using Unlink = invariants_verbs::Unlink;
  using Update = invariants_verbs::Update;
  using Deprecate = invariants_verbs::Deprecate;
  using Reactivate = invariants_verbs::Reactivate;
  using Remove = invariants_verbs::Remove;
  using Site = invariants_verbs::Site;
  using Test = invariants_verbs::Test;
  using List = invariants_verbs::List;
  using Check = invariants_verbs::Check;
  using Import = invariants_verbs::Import;
  VELLIX_CLI_VERB_GROUP_API(InvariantsCommand);
};

struct FeatureCatalogCommand
    : std::variant<feature_catalog_verbs::Init, feature_catalog_verbs::Add, feature_catalog_verbs::Update,
                   feature_catalog_verbs::Tag, feature_catalog_verbs::Untag, feature_catalog_verbs::Remove,
                   feature_catalog_verbs::Check> {
  using Init = feature_catalog_verbs::Init;
  using Add = feature_catalog_verbs::Add;
  using Update = feature_catalog_verbs::Update;
  using Tag = feature_catalog_verbs::Tag;
  using Untag = feature_catalog_verbs::Untag;
  using Remove = feature_catalog_verbs::Remove;
  using Check = feature_catalog_verbs::Check;
  // `has_subcommand` below works on a bare name and needs neither a parse result nor a group
  // value. Its set of names has to change together with the seven alternatives above.
  VELLIX_CLI_VERB_GROUP_API(FeatureCatalogCommand);
  // Whether `name` is one of the seven registry verbs (byte for byte).
  static bool has_subcommand(std::string_view name);
};

struct QualityBaselineCommand
    : std::variant<quality_baseline_verbs::Status, quality_baseline_verbs::Diff, quality_baseline_verbs::Accept,
                   quality_baseline_verbs::Reset, quality_baseline_verbs::Import> {
  using Status = quality_baseline_verbs::Status;
  using Diff = quality_baseline_verbs::Diff;
  using Accept = quality_baseline_verbs::Accept;
  using Reset = quality_baseline_verbs::Reset;
  using Import = quality_baseline_verbs::Import;
  VELLIX_CLI_VERB_GROUP_API(QualityBaselineCommand);
};

struct FindingsBaselineCommand : std::variant<findings_baseline_verbs::Status, findings_baseline_verbs::Accept,
                                              findings_baseline_verbs::Reset, findings_baseline_verbs::Prune> {
  using Status = findings_baseline_verbs::Status;
  using Accept = findings_baseline_verbs::Accept;
  using Reset = findings_baseline_verbs::Reset;
  using Prune = findings_baseline_verbs::Prune;
  // Conversion can fail, so the result holds either the group or a parser error; check which one
  // before visiting the verb. The macro is undefined right after this group and can't be used by
  // files that include this header.
  VELLIX_CLI_VERB_GROUP_API(FindingsBaselineCommand);
};

#undef VELLIX_CLI_VERB_GROUP_API

}  // namespace vellix::cli
