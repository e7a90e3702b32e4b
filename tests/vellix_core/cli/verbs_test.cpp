// The nested verbs of the command groups: one table per group of command lines and the typed
// value or usage error they give, plus help and extraction behaviour shared by the groups.
#include "vellix_core/cli/verbs.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "vellix_core/cli/cli.hpp"
#include "vellix_core/cli/cli_test_support.hpp"

namespace vellix::cli {
namespace {

using namespace vellix::cli::testing;
using parser::ArgMatches;
using parser::Stream;

// The path expected in a feature-catalog verb when the command line gives neither `--catalog` nor
// `--registry`. The expected values below spell it out because the grammar fills it in during the
// parse, so a changed default shows up here as a mismatch.
constexpr const char* kCatalog = ".vellix/registries/features.vx";

// Each row is compared as a whole `Commands` value, so a right argument stored under the wrong
// verb fails just as a wrong argument does.
TEST(AdrVerbs, Table) {
  using A = AdrCommand;
  // `--dry-run` may stand before or after the positional. Values are taken as given: `whatever`
  // passes as an id, `yaml` as a format, and `--title ""` counts as a supplied title that happens
  // to be empty. The trailing bool in the verbs that change something is the dry-run flag, while
  // `List` and `Check` carry a format instead.
  const std::vector<ParseCase> parsed = {
      {{"adr", "init"}, cmd::Adr{A::Init{}}},
      {{"adr", "init", "--dry-run"}, cmd::Adr{A::Init{true}}},
      {{"adr", "add", "--title", "a short phrase"}, cmd::Adr{A::Add{"a short phrase", false}}},
      {{"adr", "add", "--dry-run", "--title", ""}, cmd::Adr{A::Add{"", true}}},
      {{"adr", "list"}, cmd::Adr{A::List{"text"}}},
      {{"adr", "list", "--format", "yaml"}, cmd::Adr{A::List{"yaml"}}},
      {{"adr", "accept", "ADR-0007"}, cmd::Adr{A::Accept{"ADR-0007", false}}},
      {{"adr", "accept", "--dry-run", "ADR-0007"}, cmd::Adr{A::Accept{"ADR-0007", true}}},
      {{"adr", "reject", "whatever"}, cmd::Adr{A::Reject{"whatever", false}}},
      {{"adr", "deprecate", "ADR-1", "--dry-run"}, cmd::Adr{A::Deprecate{"ADR-1", true}}},
      {{"adr", "supersede", "ADR-0004", "--by", "ADR-0009"}, cmd::Adr{A::Supersede{"ADR-0004", "ADR-0009", false}}},
      {{"adr", "check", "--format=json"}, cmd::Adr{A::Check{"json"}}},
  };
  // The `ASSERT` inside `expect_parses` returns from that helper only, so one bad row does not
  // stop the later ones. The joined words in the failure message tell which row it was.
  for (const auto& c : parsed) expect_parses(c);
  // The error lists only what is missing, but the usage line names everything the verb requires,
  // options before positionals. For `adr supersede ADR-1` the message mentions just `--by <BY>`,
  // while the usage still ends in `--by <BY> <OLD>`. A stray word wins over a missing argument:
  // `adr add "a title"` complains about the word and not about the absent `--title`. An unknown
  // verb is answered with the usage of the group, since no verb was reached.
  const std::vector<UsageErrorCase> errors = {
      {{"adr", "add"},
       "the following required arguments were not provided:\n  --title <TITLE>",
       "vellix adr add [OPTIONS] --title <TITLE>"},
      {{"adr", "add", "a title"}, "unexpected argument 'a title' found", "vellix adr add [OPTIONS] --title <TITLE>"},
      {{"adr", "accept"},
       "the following required arguments were not provided:\n  <ID>",
       "vellix adr accept [OPTIONS] <ID>"},
      {{"adr", "accept", "--id", "ADR-1"}, "unexpected argument '--id' found", "vellix adr accept [OPTIONS] <ID>"},
      {{"adr", "accept", "A", "B"}, "unexpected argument 'B' found", "vellix adr accept [OPTIONS] <ID>"},
      {{"adr", "supersede", "ADR-1"},
       "the following required arguments were not provided:\n  --by <BY>",
       "vellix adr supersede [OPTIONS] --by <BY> <OLD>"},
      {{"adr", "supersede", "--by", "ADR-2"},
       "the following required arguments were not provided:\n  <OLD>",
       "vellix adr supersede [OPTIONS] --by <BY> <OLD>"},
      {{"adr", "list", "--dry-run"}, "unexpected argument '--dry-run' found", "vellix adr list [OPTIONS]"},
      {{"adr", "check", "--dry-run"}, "unexpected argument '--dry-run' found", "vellix adr check [OPTIONS]"},
      {{"adr", "approve"}, "unrecognized subcommand 'approve'", "vellix adr [OPTIONS] <COMMAND>"},
  };
  // The full stderr text is compared, including blank lines and the closing hint, together with
  // the stream and status 2. A change in wording or spacing of the envelope therefore fails every
  // error row at once.
  for (const auto& c : errors) expect_usage_error(c);
}

// The level of `layers add` can come as the second positional or through `--level`, and both
// routes must end in the same `level` field. Many of the rows below exist to pin how these two
// spellings interact.
TEST(LayersVerbs, Table) {
  using L = LayersCommand;
  // A negative level needs care: as a positional it must follow `--`, as in `add core -- -1`,
  // while `--level -1` and `--level=-3` take it directly. A plus sign is accepted too, so `+7`
  // gives 7. Repeated `--crate` options build a list in the order given, but `a,b` stays one name
  // because commas do not split. `--no-stale-warning` is accepted and leaves no trace: the result
  // equals that of a plain `layers list`.
  const std::vector<ParseCase> parsed = {
      {{"layers", "init"}, cmd::Layers{L::Init{.graph = kGraph}}},
      {{"layers", "init", "--single-layer", "core", "--from-current-graph"},
       cmd::Layers{L::Init{.single_layer = "core", .from_current_graph = true, .graph = kGraph}}},
      {{"layers", "init", "--from-crate-prefixes", "--dry-run"},
       cmd::Layers{L::Init{.from_crate_prefixes = true, .graph = kGraph, .dry_run = true}}},
      {{"layers", "list"}, cmd::Layers{L::List{"text"}}},
      {{"layers", "list", "--format", "yaml"}, cmd::Layers{L::List{"yaml"}}},
      {{"layers", "list", "--no-stale-warning"}, cmd::Layers{L::List{"text"}}},
      {{"layers", "add", "core", "2"}, cmd::Layers{L::Add{.name = "core", .level = 2}}},
      {{"layers", "add", "core", "2", "--crate", "a", "--crate", "b"},
       cmd::Layers{L::Add{.name = "core", .level = 2, .crate_names = {"a", "b"}}}},
      {{"layers", "add", "core", "2", "--crate", "a,b"},
       cmd::Layers{L::Add{.name = "core", .level = 2, .crate_names = {"a,b"}}}},
      {{"layers", "add", "--crate", "a", "core", "2"},
       cmd::Layers{L::Add{.name = "core", .level = 2, .crate_names = {"a"}}}},
      {{"layers", "add", "core", "--", "-1"}, cmd::Layers{L::Add{.name = "core", .level = -1}}},
      {{"layers", "add", "core", "--level", "2", "--crate", "a", "--crate", "b"},
       cmd::Layers{L::Add{.name = "core", .level = 2, .crate_names = {"a", "b"}}}},
      {{"layers", "add", "core", "--level", "-1"}, cmd::Layers{L::Add{.name = "core", .level = -1}}},
      {{"layers", "add", "core", "--level=-3"}, cmd::Layers{L::Add{.name = "core", .level = -3}}},
      {{"layers", "add", "--level", "+7", "core", "--dry-run"},
       cmd::Layers{L::Add{.name = "core", .level = 7, .dry_run = true}}},
      {{"layers", "move", "core", "--to", "domain"}, cmd::Layers{L::Move{"core", "domain", false}}},
      {{"layers", "move", "--to=domain", "core"}, cmd::Layers{L::Move{"core", "domain", false}}},
      {{"layers", "allow", "app", "--depends-on", "domain"}, cmd::Layers{L::Allow{"app", "domain", false}}},
      {{"layers", "disallow", "app", "--depends-on", "domain", "--dry-run"},
       cmd::Layers{L::Disallow{"app", "domain", true}}},
      {{"layers", "unassign", "core"}, cmd::Layers{L::Unassign{"core", false}}},
      {{"layers", "remove", "legacy", "--force", "--dry-run"}, cmd::Layers{L::Remove{"legacy", true, true}}},
      {{"layers", "sync"}, cmd::Layers{L::Sync{}}},
      {{"layers", "sync", "--fallback", "misc"}, cmd::Layers{L::Sync{"misc", false}}},
      {{"layers", "check"}, cmd::Layers{L::Check{kGraph, "text"}}},
  };
  // Fields left out of the designated initialisers above take the struct's own defaults, so these
  // comparisons also prove that an option nobody typed leaves its field at that default.
  for (const auto& c : parsed) expect_parses(c);
  // `[LEVEL]` is in brackets because `--level` can stand in for it. With neither given, the level
  // is still reported as a missing required argument, as the rows for `add core` and plain `add`
  // show.
  const std::string add_usage = "vellix layers add [OPTIONS] <NAME> [LEVEL]";
  // Without `--`, the word `-1` is read as an unknown option and not as a level. A level that
  // fails to convert is named by the way it was supplied: `two` is blamed on `<LEVEL>`, `2.5` on
  // `--level <LEVEL>`. Giving both spellings is a conflict even though each value alone is valid.
  // When several arguments are missing they are listed one per line in declaration order of the
  // usage, so `<NAME>` comes before `<LEVEL>`. A repeated flag is refused instead of being
  // counted.
  const std::vector<UsageErrorCase> errors = {
      {{"layers", "add", "core", "-1"}, "unexpected argument '-1' found", add_usage},
      {{"layers", "add", "core", "two"}, "invalid value 'two' for '<LEVEL>': invalid digit found in string", add_usage},
      {{"layers", "add", "core"}, "the following required arguments were not provided:\n  <LEVEL>", add_usage},
      {{"layers", "add"}, "the following required arguments were not provided:\n  <NAME>\n  <LEVEL>", add_usage},
      {{"layers", "add", "core", "--level", "2.5"},
       "invalid value '2.5' for '--level <LEVEL>': invalid digit found in string",
       add_usage},
      {{"layers", "add", "core", "2", "--level", "3"},
       "the argument '--level <LEVEL>' cannot be used with '<LEVEL>'",
       add_usage},
      {{"layers", "add", "core", "2", "3"}, "unexpected argument '3' found", add_usage},
      {{"layers", "add", "core", "2", "--dry-run", "--dry-run"},
       "the argument '--dry-run' cannot be used multiple times",
       add_usage},
      {{"layers", "move", "core"},
       "the following required arguments were not provided:\n  --to <TO>",
       "vellix layers move [OPTIONS] --to <TO> <CRATE_NAME>"},
      {{"layers", "allow", "app"},
       "the following required arguments were not provided:\n  --depends-on <DEPENDS_ON>",
       "vellix layers allow [OPTIONS] --depends-on <DEPENDS_ON> <LAYER>"},
      {{"layers", "check", "--dry-run"}, "unexpected argument '--dry-run' found", "vellix layers check [OPTIONS]"},
      {{"layers", "list", "--dry-run"}, "unexpected argument '--dry-run' found", "vellix layers list [OPTIONS]"},
      {{"layers", "list", "--workspace", "."},
       "unexpected argument '--workspace' found",
       "vellix layers list [OPTIONS]"},
      {{"layers", "frob"}, "unrecognized subcommand 'frob'", "vellix layers [OPTIONS] <COMMAND>"},
  };
  for (const auto& c : errors) expect_usage_error(c);
}

// Two small groups share one test. They are separate alternatives of `Commands`, so a row of one
// group cannot match the value of the other.
TEST(ManageAndAdaptersVerbs, Table) {
  // `manage list` has no fields to fill, which is why it is compared with an empty `List{}`, while
  // `status` falls back to the `text` format. The path given to `diagnose` is kept whole, so `a,b`
  // is a single path containing a comma.
  const std::vector<ParseCase> parsed = {
      {{"manage", "list"}, cmd::Manage{ManageCommand::List{}}},
      {{"manage", "status"}, cmd::Manage{ManageCommand::Status{"text"}}},
      {{"manage", "status", "--format", "yaml"}, cmd::Manage{ManageCommand::Status{"yaml"}}},
      {{"adapters", "list", "--format", "json"}, cmd::Adapters{AdaptersCommand::List{"json"}}},
      {{"adapters", "diagnose", "--path", "src/lib.rs"},
       cmd::Adapters{AdaptersCommand::Diagnose{"src/lib.rs", "text"}}},
      {{"adapters", "diagnose", "--path=a,b"}, cmd::Adapters{AdaptersCommand::Diagnose{"a,b", "text"}}},
  };
  for (const auto& c : parsed) expect_parses(c);
  // Shared by the three `diagnose` rows: the usage line stays the same whether the path is
  // misplaced, missing or repeated.
  const std::string diagnose = "vellix adapters diagnose [OPTIONS] --path <PATH>";
  // `manage list` takes no `--format`, unlike `manage status`. The path of `diagnose` is an option
  // and not a positional, so a bare `src/lib.rs` is an unexpected argument. It also holds one
  // value, so a second `--path` is an error here, whereas `landmines add` collects repeated
  // `--path` options into a list.
  const std::vector<UsageErrorCase> errors = {
      {{"manage", "list", "--format", "json"}, "unexpected argument '--format' found", "vellix manage list [OPTIONS]"},
      {{"manage", "frob"}, "unrecognized subcommand 'frob'", "vellix manage [OPTIONS] <COMMAND>"},
      {{"adapters", "diagnose", "src/lib.rs"}, "unexpected argument 'src/lib.rs' found", diagnose},
      {{"adapters", "diagnose"}, "the following required arguments were not provided:\n  --path <PATH>", diagnose},
      {{"adapters", "diagnose", "--path", "a", "--path", "b"},
       "the argument '--path <PATH>' cannot be used multiple times",
       diagnose},
  };
  for (const auto& c : errors) expect_usage_error(c);
}

// The group answers to both `doc_tree` and `doc-tree`. Both must give the same value, and the
// usage text uses the underscore spelling even when the user typed the hyphen.
TEST(DocTreeVerbs, Table) {
  using D = DocTreeCommand;
  // Unless overridden, `outline` allows 80 items and `search` returns up to 10 by the values set
  // here, and 0 is accepted as a maximum. Query words may be split by an option: `alpha --limit 5
  // beta` gives the list `alpha`, `beta` with a limit of 5. A quoted `two words` stays one
  // element, and no words at all is an empty list, not an error. A word starting with a dash needs
  // `--` before it. The node id is text, so `0042` keeps its leading zeros.
  const std::vector<ParseCase> parsed = {
      {{"doc_tree", "outline"}, cmd::DocTree{D::Outline{80, "text", std::nullopt}}},
      {{"doc-tree", "outline"}, cmd::DocTree{D::Outline{80, "text", std::nullopt}}},
      {{"doc_tree", "outline", "--max-items", "0", "--index", "c.vx"},
       cmd::DocTree{D::Outline{0, "text", Path("c.vx")}}},
      {{"doc_tree", "search", "foo", "bar"}, cmd::DocTree{D::Search{{"foo", "bar"}, 10, "text", std::nullopt}}},
      {{"doc_tree", "search", "alpha", "--limit", "5", "beta"},
       cmd::DocTree{D::Search{{"alpha", "beta"}, 5, "text", std::nullopt}}},
      {{"doc_tree", "search", "two words"}, cmd::DocTree{D::Search{{"two words"}, 10, "text", std::nullopt}}},
      {{"doc_tree", "search"}, cmd::DocTree{D::Search{{}, 10, "text", std::nullopt}}},
      {{"doc_tree", "search", "--", "-x"}, cmd::DocTree{D::Search{{"-x"}, 10, "text", std::nullopt}}},
      {{"doc_tree", "node", "0042"}, cmd::DocTree{D::Node{"0042", "text", std::nullopt}}},
      {{"doc_tree", "node", "x", "--format", "yaml"}, cmd::DocTree{D::Node{"x", "yaml", std::nullopt}}},
  };
  for (const auto& c : parsed) expect_parses(c);
  const std::string outline = "vellix doc_tree outline [OPTIONS]";
  // `[QUERY]...` marks the words as optional and repeatable, in line with the parsed rows that
  // pass none, one and two of them.
  const std::string search = "vellix doc_tree search [OPTIONS] [QUERY]...";
  const std::string node = "vellix doc_tree node [OPTIONS] <NODE_ID>";
  // `--max-items -1` takes `-1` as its value and then refuses it as a number, so the message is
  // about the digit and not about an unexpected argument. That differs from `search -x`, where the
  // dash word is itself looked up as an option. `--limit` and `--max-items` belong to one verb
  // each and are unknown to the other. An empty `--index` counts as no value supplied.
  const std::vector<UsageErrorCase> errors = {
      {{"doc-tree", "outline", "--max-items", "-1"},
       "invalid value '-1' for '--max-items <MAX_ITEMS>': invalid digit found in string",
       outline},
      {{"doc_tree", "outline", "--max-items", "ten"},
       "invalid value 'ten' for '--max-items <MAX_ITEMS>': invalid digit found in string",
       outline},
      {{"doc_tree", "outline", "--limit", "5"}, "unexpected argument '--limit' found", outline},
      {{"doc_tree", "search", "--max-items", "5"}, "unexpected argument '--max-items' found", search},
      {{"doc_tree", "search", "-x"}, "unexpected argument '-x' found", search},
      {{"doc_tree", "search", "x", "--index", ""},
       "a value is required for '--index <INDEX>' but none was supplied",
       search},
      {{"doc_tree", "node"}, "the following required arguments were not provided:\n  <NODE_ID>", node},
      {{"doc_tree", "node", "a", "b"}, "unexpected argument 'b' found", node},
      {{"doc_tree", "frob"}, "unrecognized subcommand 'frob'", "vellix doc_tree [OPTIONS] <COMMAND>"},
  };
  // The first row enters through `doc-tree` but expects `doc_tree` in the usage, so this loop also
  // guards the canonical spelling.
  for (const auto& c : errors) expect_usage_error(c);
}

// The record-style verbs: `add` takes the full set of fields, `link` and `unlink` take an id plus
// lists, and the remaining verbs take few arguments. The rows check which options each verb
// accepts and which defaults the grammar supplies.
TEST(LandminesVerbs, Table) {
  using L = LandminesCommand;
  // `add` fills in `medium` and `active` when severity and status are not given. An explicit
  // `--severity ""` replaces the default with an empty string; it does not bring the default back.
  // List options repeat and keep their order, and `a,b` is not split. `link` and `update` parse
  // with nothing but an id, so the grammar does not demand that there is something to change. In
  // `list`, a path that was not given is `std::nullopt`.
  const std::vector<ParseCase> parsed = {
      {{"landmines", "add", "--title", "T"},
       cmd::Landmines{L::Add{.title = "T", .severity = "medium", .status = "active", .summary = ""}}},
      {{"landmines", "add", "--title", "T", "--path", "a", "--path", "b", "--symbol", "s"},
       cmd::Landmines{
           L::Add{.title = "T", .severity = "medium", .status = "active", .paths = {"a", "b"}, .symbols = {"s"}}}},
      {{"landmines", "add", "--title", "T", "--path", "a,b"},
       cmd::Landmines{L::Add{.title = "T", .severity = "medium", .status = "active", .paths = {"a,b"}}}},
      {{"landmines", "add", "--title", "T", "--severity", "critical", "--status", "retired", "--owner", "me",
        "--related-invariant", "INV-1", "--related-feature", "f", "--related-adr", "ADR-1", "--summary", "s"},
       cmd::Landmines{L::Add{.title = "T",
                             .severity = "critical",
                             .status = "retired",
                             .summary = "s",
                             .related_adrs = {"ADR-1"},
                             .related_features = {"f"},
                             .related_invariants = {"INV-1"},
                             .owner = "me"}}},
      {{"landmines", "add", "--title", "", "--severity", ""},
       cmd::Landmines{L::Add{.title = "", .severity = "", .status = "active"}}},
      {{"landmines", "link", "LM-0001"}, cmd::Landmines{L::Link{.id = "LM-0001"}}},
      {{"landmines", "link", "--related-adr", "ADR-0003", "LM-0001", "--dry-run"},
       cmd::Landmines{L::Link{.id = "LM-0001", .related_adrs = {"ADR-0003"}, .dry_run = true}}},
      {{"landmines", "unlink", "LM-0001", "--symbol", "s"},
       cmd::Landmines{L::Unlink{.id = "LM-0001", .symbols = {"s"}}}},
      {{"landmines", "update", "LM-0001"}, cmd::Landmines{L::Update{.id = "LM-0001"}}},
      {{"landmines", "update", "LM-0001", "--summary", ""}, cmd::Landmines{L::Update{.id = "LM-0001", .summary = ""}}},
      {{"landmines", "remove", "LM-0001", "--dry-run"}, cmd::Landmines{L::Remove{"LM-0001", true}}},
      {{"landmines", "list"}, cmd::Landmines{L::List{std::nullopt, "text"}}},
      {{"landmines", "list", "--path", "src/cache", "--format", "json"}, cmd::Landmines{L::List{"src/cache", "json"}}},
      {{"landmines", "list", "--format", "yaml"}, cmd::Landmines{L::List{std::nullopt, "yaml"}}},
      {{"landmines", "check"}, cmd::Landmines{L::Check{kGraph, "text"}}},
      {{"landmines", "import"}, cmd::Landmines{L::Import{"design/landmines.md", false}}},
      {{"landmines", "import", "docs/old.md", "--dry-run"}, cmd::Landmines{L::Import{"docs/old.md", true}}},
  };
  for (const auto& c : parsed) expect_parses(c);
  // `--title` is the one required option of `add`, so it is written out in the usage while the
  // others are folded into `[OPTIONS]`.
  const std::string add = "vellix landmines add [OPTIONS] --title <TITLE>";
  // Emptiness is judged per argument: `--graph ""` and an empty `[FILE]` are treated as no value
  // supplied, although `--title ""` parses in the table above. Flags take no value, so
  // `--dry-run=true` is refused even though it asks for what the bare flag does. Long options must
  // match in full (`--paths` is not `--path`) and verbs match by case, which makes `Add` unknown.
  // `update` accepts neither `--status` nor `--path`.
  const std::vector<UsageErrorCase> errors = {
      {{"landmines", "add", "--title", "T", "--paths", "a"}, "unexpected argument '--paths' found", add},
      {{"landmines", "add", "--summary", "x"},
       "the following required arguments were not provided:\n  --title <TITLE>",
       add},
      {{"landmines", "add", "--title", "a", "--title", "b"},
       "the argument '--title <TITLE>' cannot be used multiple times",
       add},
      {{"landmines", "add", "--title"}, "a value is required for '--title <TITLE>' but none was supplied", add},
      {{"landmines", "update", "LM-0001", "--status", "resolved"},
       "unexpected argument '--status' found",
       "vellix landmines update [OPTIONS] <ID>"},
      {{"landmines", "update", "LM-0001", "--path", "a"},
       "unexpected argument '--path' found",
       "vellix landmines update [OPTIONS] <ID>"},
      {{"landmines", "remove", "LM-0001", "--dry-run=true"},
       "unexpected value 'true' for '--dry-run' found; no more were expected",
       "vellix landmines remove [OPTIONS] <ID>"},
      {{"landmines", "remove"},
       "the following required arguments were not provided:\n  <ID>",
       "vellix landmines remove [OPTIONS] <ID>"},
      {{"landmines", "list", "src/cache"}, "unexpected argument 'src/cache' found", "vellix landmines list [OPTIONS]"},
      {{"landmines", "check", "--graph", ""},
       "a value is required for '--graph <GRAPH>' but none was supplied",
       "vellix landmines check [OPTIONS]"},
      {{"landmines", "import", ""},
       "a value is required for '<FILE>' but none was supplied",
       "vellix landmines import [OPTIONS] [FILE]"},
      {{"landmines", "import", "--file", "x"},
       "unexpected argument '--file' found",
       "vellix landmines import [OPTIONS] [FILE]"},
      {{"landmines", "Add"}, "unrecognized subcommand 'Add'", "vellix landmines [OPTIONS] <COMMAND>"},
  };
  // Missing, repeated and value-less `--title` give three different messages under the same usage
  // line, so a mix-up between those cases is caught by the text alone.
  for (const auto& c : errors) expect_usage_error(c);
}

// The positional is the symbol itself, such as `a::B`, and it goes through the grammar unchanged,
// colons included.
TEST(DocSymbolsVerbs, Table) {
  using D = DocSymbolsCommand;
  // `--expires-at 2030` shows that the expiry is carried as text and that the grammar does not
  // insist on a full date. `allow` also parses without any `--path` being required, as the error
  // rows show by naming only `--reason`. The positional of `import` has a default file, so the
  // bare verb is complete.
  const std::vector<ParseCase> parsed = {
      {{"doc-symbols", "check"}, cmd::DocSymbols{D::Check{kGraph, "text"}}},
      {{"doc-symbols", "allow", "a::B", "--reason", "r", "--path", "docs/a.md", "--path", "docs/b.md"},
       cmd::DocSymbols{D::Allow{.symbol = "a::B", .reason = "r", .paths = {"docs/a.md", "docs/b.md"}}}},
      {{"doc-symbols", "allow", "a::B", "--reason", "r", "--path", "x,y", "--expires-at", "2030"},
       cmd::DocSymbols{D::Allow{.symbol = "a::B", .reason = "r", .paths = {"x,y"}, .expires_at = "2030"}}},
      {{"doc-symbols", "update", "a::B", "--owner", "me"}, cmd::DocSymbols{D::Update{.symbol = "a::B", .owner = "me"}}},
      {{"doc-symbols", "remove", "a::B", "--dry-run"}, cmd::DocSymbols{D::Remove{"a::B", true}}},
      {{"doc-symbols", "list", "--format", "yaml"}, cmd::DocSymbols{D::List{"yaml"}}},
      {{"doc-symbols", "import"}, cmd::DocSymbols{D::Import{"docs/.symbol-allowlist.txt", false}}},
      {{"doc-symbols", "import", "other.txt", "--dry-run"}, cmd::DocSymbols{D::Import{"other.txt", true}}},
  };
  for (const auto& c : parsed) expect_parses(c);
  // `--graph=` with nothing after the equals sign gives the same error as `--graph` followed by an
  // empty word in the other groups. For `allow a::B` only the reason is reported missing, while
  // the usage still shows `<SYMBOL>` as required.
  const std::vector<UsageErrorCase> errors = {
      {{"doc-symbols", "allow", "a::B"},
       "the following required arguments were not provided:\n  --reason <REASON>",
       "vellix doc-symbols allow [OPTIONS] --reason <REASON> <SYMBOL>"},
      {{"doc-symbols", "update"},
       "the following required arguments were not provided:\n  <SYMBOL>",
       "vellix doc-symbols update [OPTIONS] <SYMBOL>"},
      {{"doc-symbols", "check", "--graph="},
       "a value is required for '--graph <GRAPH>' but none was supplied",
       "vellix doc-symbols check [OPTIONS]"},
  };
  for (const auto& c : errors) expect_usage_error(c);
}

// `site` and `test` each attach one value through a dedicated verb, next to `link`, which takes
// lists of sites and tests. All three must keep parsing into distinct alternatives.
TEST(InvariantsVerbs, Table) {
  using I = InvariantsCommand;
  // `add` does not require `--id`; only the statement is mandatory, and the status starts as
  // `active`. The singular options `--site` and `--test` feed the plural list fields in the order
  // typed. `Import` is initialised by position with the `--from-call-sites` flag first, then the
  // file, then dry-run, so `{true, "other.toml", true}` has both flags set. The order differs from
  // the `Import` of the other groups, which start with the file.
  const std::vector<ParseCase> parsed = {
      {{"invariants", "add", "--statement", "S"}, cmd::Invariants{I::Add{.statement = "S", .status = "active"}}},
      {{"invariants", "add", "--id", "INV-1", "--statement", "S", "--site", "a.rs", "--site", "b.rs", "--related-adr",
        "ADR-1"},
       cmd::Invariants{I::Add{
           .id = "INV-1", .statement = "S", .status = "active", .sites = {"a.rs", "b.rs"}, .related_adrs = {"ADR-1"}}}},
      {{"invariants", "link", "INV-1", "--test", "t1", "--test", "t2"},
       cmd::Invariants{I::Link{.id = "INV-1", .tests = {"t1", "t2"}}}},
      {{"invariants", "unlink", "INV-1", "--site", "a.rs", "--dry-run"},
       cmd::Invariants{I::Unlink{.id = "INV-1", .sites = {"a.rs"}, .dry_run = true}}},
      {{"invariants", "update", "INV-1", "--owner", "me"}, cmd::Invariants{I::Update{.id = "INV-1", .owner = "me"}}},
      {{"invariants", "deprecate", "INV-1"}, cmd::Invariants{I::Deprecate{"INV-1", false}}},
      {{"invariants", "reactivate", "INV-1"}, cmd::Invariants{I::Reactivate{"INV-1", false}}},
      {{"invariants", "remove", "INV-1", "--dry-run"}, cmd::Invariants{I::Remove{"INV-1", true}}},
      {{"invariants", "site", "INV-1", "--path", "src/a.rs"}, cmd::Invariants{I::Site{"INV-1", "src/a.rs", false}}},
      {{"invariants", "test", "INV-1", "--name", "t"}, cmd::Invariants{I::Test{"INV-1", "t", false}}},
      {{"invariants", "list", "--format", "yaml"}, cmd::Invariants{I::List{"yaml"}}},
      {{"invariants", "check"}, cmd::Invariants{I::Check{kGraph, "text"}}},
      {{"invariants", "import"}, cmd::Invariants{I::Import{false, "design/invariants.toml", false}}},
      {{"invariants", "import", "--from-call-sites", "other.toml", "--dry-run"},
       cmd::Invariants{I::Import{true, "other.toml", true}}},
  };
  for (const auto& c : parsed) expect_parses(c);
  // The single-value verbs make their option mandatory: `site` needs `--path` and `test` needs
  // `--name`. `link` requires only the id. The file of `import` is a positional, so `--file` is
  // unknown.
  const std::vector<UsageErrorCase> errors = {
      {{"invariants", "add", "--id", "INV-1"},
       "the following required arguments were not provided:\n  --statement <STATEMENT>",
       "vellix invariants add [OPTIONS] --statement <STATEMENT>"},
      {{"invariants", "site", "INV-1"},
       "the following required arguments were not provided:\n  --path <PATH>",
       "vellix invariants site [OPTIONS] --path <PATH> <ID>"},
      {{"invariants", "test", "INV-1"},
       "the following required arguments were not provided:\n  --name <NAME>",
       "vellix invariants test [OPTIONS] --name <NAME> <ID>"},
      {{"invariants", "link"},
       "the following required arguments were not provided:\n  <ID>",
       "vellix invariants link [OPTIONS] <ID>"},
      {{"invariants", "update", "INV-1", "--status", "x"},
       "unexpected argument '--status' found",
       "vellix invariants update [OPTIONS] <ID>"},
      {{"invariants", "import", "--file", "x"},
       "unexpected argument '--file' found",
       "vellix invariants import [OPTIONS] [FILE]"},
  };
  for (const auto& c : errors) expect_usage_error(c);
}

// This group differs from the others in that the graph path and the format are fields of the
// command itself, with the verb nested in `command`. They are given before the verb, as in
// `feature-catalog --graph g.vx check`.
TEST(FeatureCatalogVerbs, Table) {
  using F = FeatureCatalogCommand;
  // Wraps a verb in a group whose own options were not typed. A row that sets `--graph` cannot use
  // it and has to write the whole `cmd::FeatureCatalog` out, as the last one does. The verb is
  // taken by value so that it can be moved into the result.
  auto with = [](F verb) { return cmd::FeatureCatalog{.graph = kGraph, .format = "text", .command = std::move(verb)}; };
  // `--registry` and `--catalog` fill the same field. Repeated `--crate` values are kept exactly
  // as typed: `b`, `a`, `b` stays a list of three, neither sorted nor stripped of duplicates.
  // `--from` is turned into an enum value during the parse, with `Graph` when it is absent.
  const std::vector<ParseCase> parsed = {
      {{"feature-catalog", "init"}, with(F::Init{kCatalog, false, FeatureRegistrySource::Graph})},
      {{"feature-catalog", "init", "--from", "checklists"},
       with(F::Init{kCatalog, false, FeatureRegistrySource::Checklists})},
      {{"feature-catalog", "init", "--from", "all", "--force", "--registry", "reg.vx"},
       with(F::Init{"reg.vx", true, FeatureRegistrySource::All})},
      {{"feature-catalog", "add", "--tag", "core::search", "--name", "Search"},
       with(F::Add{
           .tag = "core::search", .name = "Search", .status = "planned", .description = "", .catalog = kCatalog})},
      {{"feature-catalog", "add", "--tag", "t", "--name", "n", "--crate", "b", "--crate", "a", "--crate", "b"},
       with(F::Add{.tag = "t", .name = "n", .status = "planned", .crate_names = {"b", "a", "b"}, .catalog = kCatalog})},
      {{"feature-catalog", "update", "--tag", "core::search", "--status", "shipped"},
       with(F::Update{.tag = "core::search", .status = "shipped", .catalog = kCatalog})},
      {{"feature-catalog", "tag", "--feature", "core::search", "--tag", "alias"},
       with(F::Tag{"core::search", "alias", kCatalog})},
      {{"feature-catalog", "untag", "--feature", "core::search", "--tag", "alias", "--catalog", "c.vx"},
       with(F::Untag{"core::search", "alias", "c.vx"})},
      {{"feature-catalog", "remove", "core::search"}, with(F::Remove{"core::search", kCatalog})},
      {{"feature-catalog", "--graph", "g.vx", "check", "--registry=r.vx"},
       cmd::FeatureCatalog{.graph = "g.vx", .format = "text", .command = F::Check{"r.vx"}}},
  };
  for (const auto& c : parsed) expect_parses(c);
  const std::string init = "vellix feature-catalog init [OPTIONS]";
  // The list of accepted words follows both kinds of `--from` error, a wrong value and a missing
  // one. It starts with a newline and two spaces, so it can be appended directly to either
  // message.
  const std::string values = "\n  [possible values: graph, checklists, all]";
  // The source must match exactly, so `Graph` fails on case and `graphs` on the extra letter.
  // `--from=` and `--from ""` are the same error: no value supplied, not an invalid empty one.
  // `init --graph g` is refused because the graph option belongs before the verb.
  const std::vector<UsageErrorCase> errors = {
      {{"feature-catalog", "init", "--from", "Graph"}, "invalid value 'Graph' for '--from <SOURCE>'" + values, init},
      {{"feature-catalog", "init", "--from", "graphs"}, "invalid value 'graphs' for '--from <SOURCE>'" + values, init},
      {{"feature-catalog", "init", "--from", "tags"}, "invalid value 'tags' for '--from <SOURCE>'" + values, init},
      {{"feature-catalog", "init", "--from="},
       "a value is required for '--from <SOURCE>' but none was supplied" + values,
       init},
      {{"feature-catalog", "init", "--from", ""},
       "a value is required for '--from <SOURCE>' but none was supplied" + values,
       init},
      {{"feature-catalog", "remove"},
       "the following required arguments were not provided:\n  <TAG>",
       "vellix feature-catalog remove [OPTIONS] <TAG>"},
      {{"feature-catalog", "remove", "a", "b"},
       "unexpected argument 'b' found",
       "vellix feature-catalog remove [OPTIONS] <TAG>"},
      {{"feature-catalog", "add", "--tag", "t"},
       "the following required arguments were not provided:\n  --name <NAME>",
       "vellix feature-catalog add [OPTIONS] --tag <TAG> --name <NAME>"},
      {{"feature-catalog", "init", "--graph", "g"}, "unexpected argument '--graph' found", init},
  };
  for (const auto& c : errors) expect_usage_error(c);
  // Help ends the parse, so its text arrives on the error side of the result. Calling `error()`
  // directly relies on that.
  const std::string help = run({"feature-catalog", "init", "--help"}).error().text;
  // The padding between the option and its description is part of the expected text, so a longer
  // option name that shifts the column makes this fail.
  EXPECT_NE(help.find("      --from <SOURCE>      Source records to import into the managed registry "
                      "[default: graph] [possible values: graph, checklists, all]\n"),
            std::string::npos)
      << help;
  // The second spelling of the catalog option must be visible in the help, not just accepted by
  // the parser.
  EXPECT_NE(help.find("[aliases: --registry]"), std::string::npos);
}

TEST(QualityBaselineVerbs, Table) {
  using Q = QualityBaselineCommand;
  // `Accept` holds the reason, who accepted, the graph and dry-run, with `user` as the default for
  // the second. A reason is required but may be empty: the grammar checks that the option is
  // present, not what it says. In `Reset` the leading bool is `--from-current` and the trailing
  // one is dry-run, with the graph path between them.
  const std::vector<ParseCase> parsed = {
      {{"quality-baseline", "status"}, cmd::QualityBaseline{Q::Status{kGraph, "text"}}},
      {{"quality-baseline", "diff", "--format", "yaml"}, cmd::QualityBaseline{Q::Diff{kGraph, "yaml"}}},
      {{"quality-baseline", "accept", "--reason", "r"}, cmd::QualityBaseline{Q::Accept{"r", "user", kGraph, false}}},
      {{"quality-baseline", "accept", "--reason", ""}, cmd::QualityBaseline{Q::Accept{"", "user", kGraph, false}}},
      {{"quality-baseline", "reset"}, cmd::QualityBaseline{Q::Reset{false, kGraph, false}}},
      {{"quality-baseline", "reset", "--from-current", "--dry-run"},
       cmd::QualityBaseline{Q::Reset{true, kGraph, true}}},
      {{"quality-baseline", "import"}, cmd::QualityBaseline{Q::Import{".vellix/quality-baseline.json", false}}},
      {{"quality-baseline", "import", "old.json", "--dry-run"}, cmd::QualityBaseline{Q::Import{"old.json", true}}},
  };
  for (const auto& c : parsed) expect_parses(c);
  // `import` takes at most one file, so the second word is the unexpected one. `status` rejects an
  // empty graph path and does not fall back to the default graph.
  const std::vector<UsageErrorCase> errors = {
      {{"quality-baseline", "accept"},
       "the following required arguments were not provided:\n  --reason <REASON>",
       "vellix quality-baseline accept [OPTIONS] --reason <REASON>"},
      {{"quality-baseline", "import", "a", "b"},
       "unexpected argument 'b' found",
       "vellix quality-baseline import [OPTIONS] [FILE]"},
      {{"quality-baseline", "status", "--graph", ""},
       "a value is required for '--graph <GRAPH>' but none was supplied",
       "vellix quality-baseline status [OPTIONS]"},
  };
  for (const auto& c : errors) expect_usage_error(c);
}

TEST(FindingsBaselineVerbs, Table) {
  using B = FindingsBaselineCommand;
  // Unlike the quality group, none of these values carries a graph path. The surface defaults to
  // `all` for both `accept` and `prune`, and a name such as `check_tags` is stored as text.
  const std::vector<ParseCase> parsed = {
      {{"findings-baseline", "status"}, cmd::FindingsBaseline{B::Status{"text"}}},
      {{"findings-baseline", "status", "--format", "yaml"}, cmd::FindingsBaseline{B::Status{"yaml"}}},
      {{"findings-baseline", "accept", "--reason", "known"},
       cmd::FindingsBaseline{B::Accept{"known", "user", "all", false}}},
      {{"findings-baseline", "accept", "--reason", "r", "--accepted-by", "ci", "--surface", "check_tags", "--dry-run"},
       cmd::FindingsBaseline{B::Accept{"r", "ci", "check_tags", true}}},
      {{"findings-baseline", "reset"}, cmd::FindingsBaseline{B::Reset{false}}},
      {{"findings-baseline", "reset", "--dry-run"}, cmd::FindingsBaseline{B::Reset{true}}},
      {{"findings-baseline", "prune"}, cmd::FindingsBaseline{B::Prune{"all", false}}},
  };
  for (const auto& c : parsed) expect_parses(c);
  // `--format` has no short form here, so `-f` is unknown and the following `x` is never looked
  // at.
  const std::vector<UsageErrorCase> errors = {
      {{"findings-baseline", "accept"},
       "the following required arguments were not provided:\n  --reason <REASON>",
       "vellix findings-baseline accept [OPTIONS] --reason <REASON>"},
      {{"findings-baseline", "status", "-f", "x"},
       "unexpected argument '-f' found",
       "vellix findings-baseline status [OPTIONS]"},
  };
  for (const auto& c : errors) expect_usage_error(c);
}

// A group without a verb is a usage failure that prints help: the text is that of the help
// request, but it goes to stderr with status 2.
TEST(GroupHelp, BareGroupsShowTheirHelpOnStderr) {
  // Both spellings of the doc tree group are listed, so the alias has to work as a bare group and
  // also after `help`.
  for (const char* group : {"adr", "layers", "manage", "adapters", "doc_tree", "doc-tree", "landmines", "invariants",
                            "doc-symbols", "quality-baseline", "findings-baseline"}) {
    auto r = run({group});
    // This assertion sits in the test body, so a group that parses ends the whole test. It has to,
    // because the lines below read `error()`.
    ASSERT_FALSE(r.ok()) << group;
    EXPECT_EQ(r.error().stream, Stream::Stderr) << group;
    EXPECT_EQ(r.error().status, 2) << group;
    // The newlines on both sides require the heading to stand on a line of its own.
    EXPECT_NE(r.error().text.find("\nCommands:\n"), std::string::npos) << group;
    // Only the texts are compared, since `help <group>` is a different request and its stream and
    // status are not checked here.
    EXPECT_EQ(r.error().text, run({"help", group}).error().text) << group;
  }
}

// Samples of help text and of what must stay out of it: odd wording, descriptions that belong to
// one verb, and verbs that parse but are not advertised.
TEST(GroupHelp, HelpTextsThatAreEasyToMiss) {
  // Returns the help text for a command line. `ASSERT` macros cannot be used in a function that
  // returns a value, so a line that parses records a failure and yields an empty string, and
  // `error()` is not read on a successful result.
  auto help = [](std::vector<std::string> words) {
    auto r = run(std::move(words));
    EXPECT_FALSE(r.ok());
    return r.ok() ? std::string() : r.error().text;
  };
  // The two literals join into one line, and the space after the slash in "`add`/ `move`" is part
  // of the expected text.
  EXPECT_NE(help({"layers", "--help"})
                .find("  unassign  Detach a crate from whatever layer holds it (inverse of `add`/ "
                      "`move` placement)\n"),
            std::string::npos);
  // Uses the nested form `landmines help add`, so the group's own `help` verb is exercised along
  // with the text.
  const std::string add = help({"landmines", "help", "add"});
  EXPECT_NE(add.find("--related-invariant <RELATED_INVARIANTS>  Invariant id(s) that guard "
                     "against this landmine recurring\n"),
            std::string::npos)
      << add;
  EXPECT_NE(add.find("--summary <SUMMARY>"), std::string::npos);
  // The description must not leak into the help of `link`. An empty text would also pass this
  // search, but the helper has already failed in that case.
  EXPECT_EQ(help({"landmines", "link", "--help"}).find("Invariant id(s)"), std::string::npos);

  const std::string invariants = help({"invariants", "--help"});
  // Two spaces before the name and one after match an entry in the command list, and not the word
  // inside a description. `site` and `test` are hidden there although both still parse.
  EXPECT_EQ(invariants.find("  site "), std::string::npos);
  EXPECT_EQ(invariants.find("  test "), std::string::npos);
  // A verb that is shown must be found by the same pattern. Without this check, a changed list
  // layout would let the two absence checks above pass for the wrong reason.
  EXPECT_NE(invariants.find("  link "), std::string::npos);
  // Hiding must hold on the other route as well: the bare group prints the same text as `--help`.
  EXPECT_EQ(invariants, run({"invariants"}).error().text);
  // A hidden verb still has its own help. As help that was asked for, it goes to stdout with
  // status 0, in contrast to the bare group.
  auto site = run({"invariants", "site", "--help"});
  EXPECT_EQ(site.error().status, 0);
  EXPECT_EQ(site.error().stream, Stream::Stdout);
  EXPECT_NE(site.error().text.find("Deprecated: use `link --site PATH` instead. Hidden from help"), std::string::npos);
  // The long route through `help` and the short flag `-h` must give identical text, for a hidden
  // verb too.
  EXPECT_EQ(help({"invariants", "help", "test"}), help({"invariants", "test", "-h"}));
}

// Extraction of each group on parse results that did not come from the grammar: the first field
// without a value is named, and verbs are matched exactly.
TEST(GroupExtraction, ErrorsNameTheFieldOrTheVerb) {
  struct Case {
    std::string name;
    // The groups return results of different types, so the extraction is reduced to this one
    // signature: the error, or `std::nullopt` on success. That lets all groups share one table.
    std::function<std::optional<parser::Error>(ArgMatches&)> extract;
    std::string verb;
    // Empty when extraction is expected to succeed with no values present.
    std::string message;
  };
  // Adapts a group's `from_arg_matches` to the signature above. The function is captured by copy,
  // so the returned closure does not depend on the lifetime of the argument.
  auto with = [](auto fn) {
    return [fn](ArgMatches& m) -> std::optional<parser::Error> {
      auto r = fn(m);
      if (r.ok()) return std::nullopt;
      return r.error();
    };
  };
  const auto layers = with(&LayersCommand::from_arg_matches);
  const auto manage = with(&ManageCommand::from_arg_matches);
  const auto adapters = with(&AdaptersCommand::from_arg_matches);
  const auto doc_tree = with(&DocTreeCommand::from_arg_matches);
  const auto landmines = with(&LandminesCommand::from_arg_matches);
  const auto adr = with(&AdrCommand::from_arg_matches);
  const auto invariants = with(&InvariantsCommand::from_arg_matches);
  const auto catalog = with(&FeatureCatalogCommand::from_arg_matches);
  const auto quality = with(&QualityBaselineCommand::from_arg_matches);
  const auto findings = with(&FindingsBaselineCommand::from_arg_matches);
  const auto symbols = with(&DocSymbolsCommand::from_arg_matches);
  // This is the wording of extraction, singular and on one line. It differs from the plural,
  // multi-line message the grammar gives for a missing argument.
  const std::string missing = "the following required argument was not provided: ";
  // The rows pin the order in which fields are read, since every field is absent and only the
  // first is named. `adr supersede` reports `old` and not `by`; `doc_tree search` reports `limit`,
  // so absent query words are not an error. A flag counts as well: `reset` complains about
  // `from_current`. Names are field names such as `crate_name`, not the `<CRATE_NAME>` of the
  // usage text. `manage list` reads nothing and so succeeds.
  const std::vector<Case> cases = {
      {"layers move", layers, "move", missing + "crate_name"},
      {"layers add", layers, "add", missing + "name"},
      {"layers Move", layers, "Move", "the subcommand 'Move' wasn't recognized"},
      {"manage list", manage, "list", ""},
      {"manage status", manage, "status", missing + "format"},
      {"adapters diagnose", adapters, "diagnose", missing + "path"},
      {"doc_tree search", doc_tree, "search", missing + "limit"},
      {"doc_tree node", doc_tree, "node", missing + "node_id"},
      {"landmines add", landmines, "add", missing + "title"},
      {"landmines link", landmines, "link", missing + "id"},
      {"adr supersede", adr, "supersede", missing + "old"},
      {"adr approve", adr, "approve", "the subcommand 'approve' wasn't recognized"},
      {"invariants site", invariants, "site", missing + "id"},
      {"feature-catalog init", catalog, "init", missing + "catalog"},
      {"quality-baseline reset", quality, "reset", missing + "from_current"},
      {"findings-baseline accept", findings, "accept", missing + "reason"},
      {"doc-symbols import", symbols, "import", missing + "file"},
  };
  for (const auto& c : cases) {
    ArgMatches parent;
    // A verb with an empty set of matches is something the grammar does not produce for verbs with
    // required arguments or defaults, which is how the missing-field errors are reached.
    parent.set_subcommand(c.verb, ArgMatches{});
    auto err = c.extract(parent);
    if (c.message.empty()) {
      EXPECT_FALSE(err.has_value()) << c.name;
    } else {
      // The optional is dereferenced on the next line, so this has to be fatal. It ends the test,
      // and later rows are not tried.
      ASSERT_TRUE(err.has_value()) << c.name;
      EXPECT_EQ(err->message, c.message) << c.name;
    }
    // With no verb recorded at all, every group must fail the same way, including `manage`, whose
    // `list` verb succeeded without values.
    ArgMatches empty;
    auto none = c.extract(empty);
    ASSERT_TRUE(none.has_value()) << c.name;
    EXPECT_EQ(none->message, "a subcommand is required but one was not provided") << c.name;
  }
  // The level is read from the positional first, then from --level.
  ArgMatches add;
  add.push("name", std::string("core"));
  // Only the `--level` entry is filled and the positional one is left out, so extraction has to
  // fall through to this value. It is pushed as `std::int64_t`, the type under which the level is
  // stored here.
  add.push("level_option", std::int64_t{-4});
  // Stands for a flag that was not typed: the entry is present and false. The crate list is not
  // pushed at all and still comes out empty, without an error.
  add.push("dry_run", false);
  ArgMatches parent;
  parent.set_subcommand("add", std::move(add));
  auto r = LayersCommand::from_arg_matches(parent);
  ASSERT_TRUE(r.ok());
  // The -4 can only have come from `level_option`, which proves that an absent positional is not
  // reported as missing when the option is there.
  EXPECT_EQ(r.value(), LayersCommand(LayersCommand::Add{.name = "core", .level = -4}));

  // The lookup is by exact name, so case matters. `help` is not one of the group's verbs even
  // though the command line understands it.
  EXPECT_TRUE(FeatureCatalogCommand::has_subcommand("untag"));
  EXPECT_FALSE(FeatureCatalogCommand::has_subcommand("Untag"));
  EXPECT_FALSE(FeatureCatalogCommand::has_subcommand("help"));
}

}  // namespace
}  // namespace vellix::cli
