// Tool-call translation: the case table (tests/fixtures/mcp/translation_cases.json), the words
// against the real `vellix` grammar, and random JSON that must never make it throw.
#include "vellix_mcp_core/mcp/translate.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/cli/parser.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "support/fixture_file.hpp"
#include "vellix_core/cli/cli.hpp"
#include "vellix_mcp_core/mcp/tools/catalog.hpp"
#include "vellix_mcp_core/mcp/tools/tools.hpp"

namespace vellix::mcp::bridge {
namespace {

// A success becomes a compact JSON array, so it can be compared as plain text with the fixture's
// `words`: the words adr and list give ["adr","list"]. A failure becomes "error: " plus its text,
// so one call also serves as the message when a result was not expected.
std::string describe(const Result<std::vector<std::string>, std::string>& r) {
  if (!r) return "error: " + r.error();
  json::Array words;
  for (const std::string& w : r.value()) words.emplace_back(w);
  return json::to_compact(json::Value(std::move(words)));
}

TEST(Translation, CaseTable) {
  auto cases = json::parse(testing::read_fixture("mcp/translation_cases.json"));
  ASSERT_TRUE(cases) << cases.error().to_string();
  ASSERT_TRUE(cases->is_array());
  for (const json::Value& c : cases->as_array()) {
    // A case must have `tool` and `arguments`, and an `error` when it has no `words`, because
    // these lookups are dereferenced directly. The presence of `words` alone decides whether the
    // case expects a translation or a refusal.
    const std::string& tool = c.find("tool")->as_string();
    const json::Value& args = *c.find("arguments");
    SCOPED_TRACE(tool + " " + json::to_compact(args));
    // Taken before the call, so the last check of the loop can show that translating left the
    // caller's arguments as they were.
    const json::Value before = args;
    auto got = build_cli_args(tool, args);
    if (const json::Value* words = c.find("words")) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(describe(got), json::to_compact(*words));
    } else {
      ASSERT_FALSE(got) << describe(got);
      EXPECT_EQ(got.error(), c.find("error")->as_string());
    }
    EXPECT_EQ(json::to_compact(args), json::to_compact(before));
  }
}

// The call that reaches each row: the legacy tool itself, a `vellix_manage` action, or a
// feature-catalog operation.
json::Object base_arguments(std::string_view table, const Row& row) {
  // A legacy row needs no selector, since its name is already the tool, and it starts from an
  // empty object. The other two tables each share one tool, and `row.name` picks the row inside
  // it.
  json::Object args;
  if (table == "manage") args.set("action", json::Value(row.name));
  if (table == "feature") args.set("operation", json::Value(row.name));
  return args;
}

// Must agree with `base_arguments` on the table names given by `tables()`. A row named add in
// "manage" becomes a call to vellix_manage with action add, while a legacy row is called by its
// own name. The view returned for a legacy row refers to the row's storage.
std::string_view tool_of(std::string_view table, const Row& row) {
  if (table == "manage") return "vellix_manage";
  if (table == "feature") return "vellix_feature_catalog";
  return row.name;
}

// Walks `words` from the root; nullptr when a word is no subcommand.
const cli::parser::Command* command_at(std::span<const std::string_view> words) {
  // An empty `words` yields the root command itself, not nullptr.
  const cli::parser::Command* cmd = &cli::root_command();
  for (std::string_view w : words) {
    cmd = cmd->find_subcommand(w);
    if (!cmd) return nullptr;
  }
  return cmd;
}

// Finds the grammar's entry for a flag as the row tables write it, dashes included. The result
// points into `cmd.args`, which lets `parse_line` compare addresses to recognise the argument
// under test.
const cli::parser::Arg* option_of(const cli::parser::Command& cmd, std::string_view flag) {
  // Leaves out the empty flag of a positional value and a bare "--", which would otherwise equal
  // "--" plus an empty `long_name`.
  if (flag.size() < 3) return nullptr;
  for (const cli::parser::Arg& a : cmd.args)
    if ("--" + a.long_name == flag) return &a;
  return nullptr;
}

// A value the grammar accepts for `arg` (the first choice of an enum, a number for numeric
// options), as the JSON argument the translation reads.
json::Value sample_string(const cli::parser::Arg* arg) {
  // An enum option needs at least one possible value here. A null `arg`, as for a positional,
  // falls through to "x". The numeric sample is the text "1", because this serves arguments read
  // as strings; `fill` sets the integer kinds itself.
  if (arg && arg->type == cli::parser::ValueType::Enum) return json::Value(arg->possible_values.front());
  if (arg && (arg->type == cli::parser::ValueType::Unsigned || arg->type == cli::parser::ValueType::Signed))
    return json::Value("1");
  return json::Value("x");
}

// `taken` holds argument ids, not flags. Both directions are searched, because a conflict may be
// declared on only one of the two arguments: if a lists b but b does not list a, adding either one
// after the other is still refused.
bool conflicts(const cli::parser::Arg* a, const std::set<std::string>& taken, const cli::parser::Command& cmd) {
  if (!a) return false;
  for (const std::string& id : a->conflicts_with)
    if (taken.count(id)) return true;
  for (const std::string& id : taken) {
    const cli::parser::Arg* other = cmd.find_arg(id);
    if (!other) continue;
    for (const std::string& c : other->conflicts_with)
      if (c == a->id) return true;
  }
  return false;
}

// Fills the arguments of a row: the required ones always, the optional ones when `all` (skipping
// an option the grammar says conflicts with one already given).
void fill(json::Object& args, const Row& row, const cli::parser::Command& cmd, bool all) {
  // Grows in row order as optional options are accepted, so of two that conflict the one listed
  // first is kept and the later one is left out.
  std::set<std::string> taken;
  for (const ArgSpec& spec : row.args()) {
    const cli::parser::Arg* opt = option_of(cmd, spec.flag);
    switch (spec.read) {
      case Read::Positional:
      case Read::Required: args.set(std::string(spec.key), sample_string(opt)); break;
      case Read::RequiredInt: args.set(std::string(spec.key), json::Value(1)); break;
      // This rule takes entity, file or query, and one is enough for a valid call. The key chosen
      // here, like those for the blast target and the change source, must match the `drop` lists
      // in `string_arguments`, which remove it when another key is tested.
      case Read::ContextTarget: args.set("query", json::Value("x")); break;
      case Read::BlastTarget: args.set("entity", json::Value("x")); break;
      case Read::ChangeSource: args.set("worktree", json::Value(true)); break;
      case Read::AffectedFiles:
        // Two entries, so the built line has to carry a list of more than one value.
        args.set("files", json::Value(json::Array{json::Value("a.rs"), json::Value("b.rs")}));
        break;
      // Nothing is set for these two, so the row has to translate without them in both the minimal
      // and the full call.
      case Read::Suite:
      case Read::RepairPreview: break;
      case Read::Str:
      case Read::Int:
      case Read::Flag:
      case Read::List:
      case Read::OptPositional:
        if (!all || conflicts(opt, taken, cmd)) break;
        if (spec.read == Read::Int) {
          args.set(std::string(spec.key), json::Value(3));
        } else if (spec.read == Read::Flag) {
          args.set(std::string(spec.key), json::Value(true));
        } else if (spec.read == Read::List) {
          // The same sample twice gives a list of two values that the grammar accepts, even where
          // the option is an enum or a number.
          json::Value v = sample_string(opt);
          args.set(std::string(spec.key), json::Value(json::Array{v, v}));
        } else {
          args.set(std::string(spec.key), sample_string(opt));
        }
        if (opt) taken.insert(opt->id);
        break;
    }
  }
  // Added to every full call, whether or not the row lists it, so each row is also translated with
  // a dry run requested.
  if (all) args.set("dry_run", json::Value(true));
}

// `name` is the tag that `base_arguments` and `tool_of` compare against. Both members are views,
// so the rows must outlive the table.
struct Table {
  std::string_view name;
  std::span<const Row> rows;
};

std::vector<Table> tables() {
  return {{"legacy", legacy_rows()}, {"manage", manage_rows()}, {"feature", feature_catalog_rows()}};
}

// `vellix` has no relevance-bench: that translation is known to end as a usage error.
bool known_missing(const Row& row) { return row.name == "vellix_relevance_bench"; }

// Each row is tried twice, first with its required arguments only and then with the optional ones
// too. What `build_cli_args` returns is put behind a fixed program name and workspace and handed
// to the real command-line parser, so a row that drifts from the grammar fails here.
TEST(Translation, EveryRowParsesUnderTheCommandLineGrammar) {
  for (const Table& table : tables()) {
    for (const Row& row : table.rows) {
      if (known_missing(row)) continue;
      SCOPED_TRACE(std::string(table.name) + " " + std::string(row.name));
      const cli::parser::Command* cmd = command_at(row.words());
      ASSERT_NE(cmd, nullptr);
      for (bool all : {false, true}) {
        json::Object args = base_arguments(table.name, row);
        fill(args, row, *cmd, all);
        auto words = build_cli_args(tool_of(table.name, row), json::Value(args));
        ASSERT_TRUE(words) << words.error();
        // The line as the router runs it, with JSON forced where it forces it, parses as well.
        std::vector<std::vector<std::string>> lines = {*words};
        // `force_json_output` works on a copy, and its line is added only when it returns true.
        // `lines` therefore holds one or two entries, with the forced one last.
        if (std::vector<std::string> forced = *words; tools::force_json_output(tool_of(table.name, row), forced))
          lines.push_back(std::move(forced));
        for (const std::vector<std::string>& built : lines) {
          std::vector<std::string> argv{"vellix", "--workspace", "."};
          argv.insert(argv.end(), built.begin(), built.end());
          auto parsed = cli::parse_cli(argv);
          std::string line;
          for (const std::string& w : argv) line += " " + w;
          EXPECT_TRUE(parsed) << line << "\n" << (parsed ? "" : parsed.error().text);
          if (parsed) {
            // Only the first word of the path is compared here; the full path is checked against
            // `cli::command_paths()` in a later test.
            EXPECT_EQ(parsed->command.name(), row.words().front()) << line;
          }
        }
      }
    }
  }
}

// Client text a parser would take for help, the version, another option or the end of options.
constexpr std::string_view kHostileValues[] = {"-h", "--help", "-V", "--graph=/etc/passwd",
                                               "--", "-",      "-1", "--format"};

// One string argument of a row: the key it is read from, the flag its value follows (empty for a
// positional value), and the keys the row's special rule must not also see.
struct StringArgument {
  std::string key;
  std::string flag;
  // True when the key is read as a list, so the value under test must be wrapped in a one-element
  // array.
  bool array = false;
  // Keys that `fill` sets and that must be erased before this one is tested, or the row's rule
  // would see two sources at once.
  std::vector<std::string> drop;
};

// Counterpart of `fill`: it turns a row's specs into the places where client text can reach the
// command line. A special rule expands to one entry per key it accepts, so a context target gives
// three.
std::vector<StringArgument> string_arguments(const Row& row) {
  std::vector<StringArgument> out;
  for (const ArgSpec& spec : row.args()) {
    switch (spec.read) {
      case Read::Positional:
      case Read::OptPositional: out.push_back({std::string(spec.key), "", false, {}}); break;
      case Read::Required:
      case Read::Str: out.push_back({std::string(spec.key), std::string(spec.flag), false, {}}); break;
      case Read::List: out.push_back({std::string(spec.key), std::string(spec.flag), true, {}}); break;
      case Read::ContextTarget:
        // `fill` supplies query for this rule, so testing entity or file means dropping it.
        // Testing query itself simply overwrites it.
        out.push_back({"entity", "--entity", false, {"query"}});
        out.push_back({"file", "--file", false, {"query"}});
        out.push_back({"query", "--query", false, {}});
        break;
      case Read::BlastTarget:
        // The entity of a blast target has an empty flag and is checked as a positional value,
        // while its file follows --file.
        out.push_back({"entity", "", false, {}});
        out.push_back({"file", "--file", false, {"entity"}});
        break;
      case Read::ChangeSource: out.push_back({"since", "--since", false, {"worktree"}}); break;
      case Read::AffectedFiles: out.push_back({"files", "--files", true, {}}); break;
      case Read::Suite: out.push_back({"suite", "--suite", false, {}}); break;
      // These kinds carry no client text, so they add no entry.
      case Read::Int:
      case Read::Flag:
      case Read::RequiredInt:
      case Read::RepairPreview: break;
    }
  }
  return out;
}

// The values stored for `arg`, as text.
std::vector<std::string> stored_values(cli::parser::ArgMatches& m, const cli::parser::Arg& arg) {
  using cli::parser::ValueType;
  // Reading removes the value from `m`, so call this once per argument. An argument that was not
  // given yields an empty list.
  if (!m.contains(arg.id)) return {};
  // Tested before the type, because an appending argument can hold several values and all of them
  // are returned; the cases below yield one.
  if (arg.action == cli::parser::Action::Append) return m.remove_texts(arg.id).value_or(std::vector<std::string>{});
  switch (arg.type) {
    case ValueType::Text: return {*m.remove_text(arg.id)};
    case ValueType::Path: return {m.remove_path(arg.id)->string()};
    case ValueType::Unsigned: return {std::to_string(*m.remove_unsigned(arg.id))};
    case ValueType::Signed: return {std::to_string(*m.remove_signed(arg.id))};
    // An enum is stored as an index, so it is mapped back to its text for comparison with what the
    // client sent.
    case ValueType::Enum: return {arg.possible_values.at(m.remove_enum(arg.id)->index)};
  }
  return {};
}

// What a parsed line set: the command path, the ids given at the root and at the command, and the
// values of the one argument under test (an option, or whichever positional holds a value).
struct ParsedLine {
  std::vector<std::string> path;
  // Root ids are stored with a "root " prefix, so the same id at the root and at the command
  // counts as two different entries. Text that slipped out as a root option would then show up as
  // an extra entry.
  std::set<std::string> given;
  std::vector<std::string> values;
};

// Parses `words` and reports what they set. With a non-empty `flag` the values come from that
// option; with an empty one they come from a positional holding exactly `positional_value`. A
// parse failure is returned as the parser's own exit, for the caller to judge.
Result<ParsedLine, cli::parser::Exit> parse_line(const std::vector<std::string>& words, const std::string& flag,
                                                 const std::string& positional_value) {
  std::vector<std::string> argv{"vellix", "--workspace", "."};
  argv.insert(argv.end(), words.begin(), words.end());
  auto parsed = cli::parser::parse(cli::root_command(), argv);
  if (!parsed) return Err(std::move(parsed).error());
  ParsedLine line;
  cli::parser::ArgMatches level = std::move(*parsed);
  const cli::parser::Command* cmd = &cli::root_command();
  // Has to run before the descent, which replaces `level` with the matches of the subcommand.
  for (const cli::parser::Arg& a : cmd->args)
    if (level.contains(a.id)) line.given.insert("root " + a.id);
  // `level` and `cmd` move down together, so after the loop both describe the last command and the
  // ids below are looked up in the right place.
  while (auto sub = level.remove_subcommand()) {
    line.path.push_back(sub->first);
    cmd = cmd->find_subcommand(sub->first);
    level = std::move(sub->second);
  }
  for (const cli::parser::Arg& a : cmd->args) {
    if (!level.contains(a.id)) continue;
    line.given.insert(a.id);
    if (!flag.empty() && option_of(*cmd, flag) == &a) line.values = stored_values(level, a);
    if (flag.empty() && a.is_positional()) {
      // A command can have several positionals, so the one under test is recognised by its single
      // value. If none matches, `values` stays empty and the caller's comparison fails.
      std::vector<std::string> v = stored_values(level, a);
      if (v.size() == 1 && v[0] == positional_value) line.values = v;
    }
  }
  return line;
}

// Each string argument is translated once with an ordinary value and once per hostile one. The
// hostile line must reach the same command, set the same arguments and store the text unchanged:
// "--help" given as a query has to come back as the query "--help".
TEST(Translation, ClientTextNeverBecomesAnOption) {
  for (const Table& table : tables()) {
    for (const Row& row : table.rows) {
      if (known_missing(row)) continue;
      const cli::parser::Command* cmd = command_at(row.words());
      ASSERT_NE(cmd, nullptr) << row.name;
      const std::vector<std::string> row_path(row.words().begin(), row.words().end());
      for (const StringArgument& target : string_arguments(row)) {
        // Builds the smallest valid call with `value` in the tested place. The order matters:
        // `fill` supplies the required keys, the clashing ones are erased, and the tested key is
        // set last so it replaces any sample `fill` put there.
        auto call = [&](std::string_view value) {
          json::Object args = base_arguments(table.name, row);
          fill(args, row, *cmd, false);
          for (const std::string& k : target.drop) args.erase(k);
          json::Value v(value);
          args.set(target.key, target.array ? json::Value(json::Array{v}) : v);
          return json::Value(std::move(args));
        };
        // The same call with an ordinary value: which arguments a line sets.
        const std::string plain = sample_string(option_of(*cmd, target.flag)).as_string();
        auto plain_words = build_cli_args(tool_of(table.name, row), call(plain));
        ASSERT_TRUE(plain_words) << row.name << " " << target.key << ": " << plain_words.error();
        // The baseline: its `given` set is what each unforced hostile line is compared with, so it
        // must parse before those comparisons mean anything.
        auto plain_line = parse_line(*plain_words, target.flag, plain);
        ASSERT_TRUE(plain_line) << row.name << " " << target.key << ": " << plain_line.error().text;

        for (std::string_view hostile : kHostileValues) {
          const std::string shown =
              std::string(table.name) + " " + std::string(row.name) + " " + target.key + "=" + std::string(hostile);
          auto words = build_cli_args(tool_of(table.name, row), call(hostile));
          ASSERT_TRUE(words) << shown << ": " << words.error();
          std::vector<std::vector<std::string>> lines = {*words};
          if (std::vector<std::string> forced = *words; tools::force_json_output(tool_of(table.name, row), forced))
            lines.push_back(std::move(forced));
          for (std::size_t i = 0; i < lines.size(); ++i) {
            // Index 1 exists only when `force_json_output` returned true for this call.
            const bool forced = i == 1;
            // Forcing JSON replaces the client's format by design.
            const std::string want = forced && target.key == "format" ? "json" : std::string(hostile);
            auto line = parse_line(lines[i], target.flag, want);
            if (!line) {
              // Only a value the grammar judges may fail, and then as that value.
              EXPECT_NE(line.error().status, 0) << shown << "\n" << line.error().text;
              EXPECT_NE(line.error().text.find("invalid value '" + std::string(hostile) + "'"), std::string::npos)
                  << shown << "\n"
                  << line.error().text;
              continue;
            }
            EXPECT_EQ(line->path, row_path) << shown;
            EXPECT_EQ(line->values, std::vector<std::string>{want}) << shown;
            // The baseline was parsed from unforced words, and forcing JSON may add an argument it
            // does not have, so the sets are compared only for the unforced line.
            if (!forced) {
              EXPECT_EQ(line->given, plain_line->given) << shown;
            }
          }
        }
      }
    }
  }
}

TEST(Translation, EverySubcommandPathExistsInTheGrammar) {
  // A set of whole paths, so a row matches only when all its words, in order, name a listed
  // command.
  std::set<std::vector<std::string>> paths;
  for (const cli::parser::CommandEntry& e : cli::command_paths()) paths.insert(e.path);
  for (const Table& table : tables()) {
    for (const Row& row : table.rows) {
      std::vector<std::string> path(row.words().begin(), row.words().end());
      std::string shown;
      for (const std::string& w : path) shown += " " + w;
      // The equality works both ways: an ordinary row must be found, and the exempt one must be
      // absent. If the grammar gains that command, this fails until `known_missing` is changed.
      EXPECT_EQ(paths.count(path) == 1, !known_missing(row)) << table.name << " " << row.name << ":" << shown;
    }
  }
}

// Exact match on the name in the legacy table only; manage and feature rows are not searched.
bool has_legacy_row(std::string_view name) {
  for (const Row& r : legacy_rows())
    if (r.name == name) return true;
  return false;
}

// Every action row of the catalog ends in a translation or in one of the routes the router answers
// in process.
TEST(Translation, EveryCatalogActionTranslatesOrIsAnsweredInProcess) {
  // Legacy names for which `build_cli_args` must give an error rather than words. A new action
  // answered in process has to be added here, or the first expectation below fails.
  const std::set<std::string> in_process = {"vellix_workflow_guide",           "vellix_task_brief",
                                            "vellix_feature_tagging_guide",    "vellix_scoped_context_summary",
                                            "vellix_scoped_context_search",    "vellix_scoped_context_node",
                                            "vellix_scoped_context_neighbors", "vellix_scoped_context_dispose"};
  for (const tools::catalog::ActionTool& tool : tools::catalog::ACTION_TOOLS) {
    for (const tools::catalog::ActionSpec& spec : tool.actions) {
      bool known = in_process.count(std::string(spec.legacy_tool)) == 1;
      // The feature catalog is accepted by name, because its rows are keyed by operation in their
      // own table.
      bool translated = known || has_legacy_row(spec.legacy_tool) || spec.legacy_tool == "vellix_feature_catalog";
      EXPECT_TRUE(translated) << tool.name << " " << spec.aliases().front();
      if (!known) continue;
      json::Object args;
      // The first alias stands for the action, so each spec needs at least one.
      args.set("action", json::Value(spec.aliases().front()));
      auto got = build_cli_args(tool.name, json::Value(args));
      ASSERT_FALSE(got);
      // The error names the legacy tool, not the catalog tool that was called, which shows the
      // action was resolved first. An action mapped to vellix_task_brief must give "unknown tool:
      // vellix_task_brief".
      EXPECT_EQ(got.error(), "unknown tool: " + std::string(spec.legacy_tool));
    }
  }
}

// Builds a JSON value of any kind, nested inside arrays and objects. The same generator state
// gives the same draws, so results depend on the seed and on how many values were drawn before.
json::Value random_value(std::mt19937_64& rng, int depth) {
  // Keys used by the tools' arguments, so random objects often hit a field the translation reads,
  // frequently with a value of the wrong type.
  static const std::vector<std::string> kKeys = {"action",      "operation", "query", "entity",  "file",  "files",
                                                 "worktree",    "since",     "limit", "level",   "name",  "tag",
                                                 "feature_tag", "crates",    "paths", "dry_run", "suite", "format",
                                                 "id",          "title",     "kind",  "from",    "to"};
  // Command-like words mixed with awkward text: an empty string, one with a leading dash and a
  // two-byte UTF-8 character.
  static const std::vector<std::string> kTexts = {"search", "add", "catalog_add",  "list",   "status", "layers_add",
                                                  "",       "-x",  "blast_radius", "import", "remove", "\xc3\xa9"};
  // Cases 6 and 7 are the containers. Beyond depth 3 the modulus drops to 6 and leaves only
  // scalars, so nesting ends at depth 4 at the latest.
  switch (rng() % (depth > 3 ? 6 : 8)) {
    case 0: return json::Value(nullptr);
    case 1: return json::Value(rng() % 2 == 0);
    // The full 64-bit draw is reinterpreted as signed, so negative and very large numbers occur.
    // The unsigned case below also reaches values above the signed maximum.
    case 2: return json::Value(static_cast<long long>(rng()));
    case 3: return json::Value(static_cast<unsigned long long>(rng()));
    // Mostly fractions, from 0 to about 142.7; a draw of 10 gives about 1.43.
    case 4: return json::Value(static_cast<double>(rng() % 1000) / 7.0);
    case 5: return json::Value(kTexts[rng() % kTexts.size()]);
    case 6: {
      json::Array a;
      for (size_t i = rng() % 4; i > 0; --i) a.push_back(random_value(rng, depth + 1));
      return json::Value(std::move(a));
    }
    default: {
      json::Object o;
      // Up to seven draws, and the same key can come up more than once.
      for (size_t i = rng() % 8; i > 0; --i) o.set(kKeys[rng() % kKeys.size()], random_value(rng, depth + 1));
      return json::Value(std::move(o));
    }
  }
}

TEST(Translation, RandomArgumentsNeverThrow) {
  std::vector<std::string> names;
  for (const tools::catalog::ActionTool& t : tools::catalog::ACTION_TOOLS) names.emplace_back(t.name);
  for (std::string_view t : {"vellix_adr", "vellix_layers", "vellix_quality_baseline", "vellix_landmines",
                             "vellix_invariants", "vellix_doc_symbols", "vellix_manage", "vellix_feature_catalog"})
    names.emplace_back(t);
  for (const Row& r : legacy_rows()) names.emplace_back(r.name);
  // A fixed seed, so a failing run can be repeated.
  std::mt19937_64 rng(51);
  for (int i = 0; i < 20000; ++i) {
    const std::string& name = names[rng() % names.size()];
    // Often not an object at all: about one draw in eight is, or roughly 2,500 of the 20,000
    // rounds, and about half of those get a real action below. The rest check how other JSON kinds
    // are handled as arguments.
    json::Value args = random_value(rng, 0);
    if (args.is_object() && rng() % 2 == 0) {
      // Mostly real actions, so the calls reach the row tables.
      static const std::vector<std::string> kActions = {"search", "context", "preflight", "catalog", "add",
                                                        "link",   "status",  "init",      "list",    "affected_tests"};
      args.as_object().set("action", json::Value(kActions[rng() % kActions.size()]));
    }
    // Copied after the action is set, so the final comparison covers exactly what was passed in.
    const json::Value before = args;
    // Declared outside the macro because `got` lives only inside its block. It stays empty when
    // the translation succeeds, and the newline check then passes trivially; otherwise the error
    // must fit on one line.
    std::string failure;
    EXPECT_NO_THROW({
      auto got = build_cli_args(name, args);
      if (!got) failure = got.error();
    }) << name;
    EXPECT_EQ(failure.find('\n'), std::string::npos);
    EXPECT_EQ(json::to_compact(args), json::to_compact(before));
  }
}

}  // namespace
}  // namespace vellix::mcp::bridge
