// A declarative command-line parser: commands, arguments, typed values, help rendering and
// usage errors, all driven by data tables.
//
// The parser never prints and never ends the process. `parse` returns either the parse result
// (`ArgMatches`, one level per chosen command) or an `Exit`: the text to print, the stream to
// print it on and the exit status (help and version on stdout with 0, usage errors and the help
// of a bare command that needs a verb on stderr with 2). The caller (`main`) prints it.
//
// Behaviour that the tables rely on:
// - long options take their value as the next word or after "="; flags refuse "=value";
// - every option and flag may be given once, except repeatable options (one value each, or
//   split at a delimiter when the argument has one);
// - "--" ends the options: every later word is a positional value;
// - a word that starts with "-" is never a positional value; a numeric option accepts a
//   negative number as its next word so that the value parser can judge it;
// - global arguments of the root are accepted at every level and land in the root's result;
// - `-h` (about) and `--help` (long about) exist on every command, `-V`/`--version` on the
//   root only; a command with verbs also has the `help` verb, followed by a command path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace vellix::cli::parser {

// How an argument takes its values.
enum class Action {
  Flag,    // no value; true when given
  Set,     // one value, given at most once
  Append,  // one value per occurrence, any number of occurrences
};

// What a value is checked and converted into.
enum class ValueType {
  Text,      // any UTF-8 text, the empty text included
  Path,      // any bytes except the empty value
  Unsigned,  // decimal, optional "+", 0 ..= 2^64-1
  Signed,    // decimal, optional "+" or "-", 64-bit range
  Enum,      // one of `possible_values`, compared exactly
};

struct Arg {
  std::string id;
  std::string long_name;  // without "--"; empty for a positional argument
  char short_name = 0;
  std::vector<std::string> hidden_aliases;   // further long names, never shown
  std::vector<std::string> visible_aliases;  // further long names, listed in help
  std::string value_name;
  std::string help;
  Action action = Action::Set;
  ValueType type = ValueType::Text;
  std::vector<std::string> possible_values;
  std::optional<char> delimiter;  // each value is split at this character
  std::optional<std::string> default_value;
  bool required = false;
  bool global = false;                      // root only: accepted at every level
  bool multiple_words = false;              // positional that takes every remaining plain word
  std::vector<std::string> conflicts_with;  // ids of the same command
  std::string required_unless;              // id whose presence lifts `required`

  // A long option with one value, named after the id ("emit_docs" -> "--emit-docs", value
  // name "EMIT_DOCS").
  static Arg option(std::string id, std::string help = {});
  // A long flag named after the id.
  static Arg flag(std::string id, std::string help = {});
  // A positional argument whose value name is the upper-case id.
  static Arg positional(std::string id, std::string help = {});

  Arg& long_(std::string name) {
    long_name = std::move(name);
    return *this;
  }
  Arg& short_(char c) {
    short_name = c;
    return *this;
  }
  Arg& hidden_alias(std::string name) {
    hidden_aliases.push_back(std::move(name));
    return *this;
  }
  Arg& visible_alias(std::string name) {
    visible_aliases.push_back(std::move(name));
    return *this;
  }
  Arg& value(std::string name) {
    value_name = std::move(name);
    return *this;
  }
  Arg& path() {
    type = ValueType::Path;
    return *this;
  }
  Arg& unsigned_() {
    type = ValueType::Unsigned;
    return *this;
  }
  Arg& signed_() {
    type = ValueType::Signed;
    return *this;
  }
  Arg& one_of(std::vector<std::string> values) {
    type = ValueType::Enum;
    possible_values = std::move(values);
    return *this;
  }
  Arg& def(std::string value) {
    default_value = std::move(value);
    return *this;
  }
  Arg& req() {
    required = true;
    return *this;
  }
  Arg& repeat() {
    action = Action::Append;
    return *this;
  }
  Arg& split_at(char c) {
    action = Action::Append;
    delimiter = c;
    return *this;
  }
  Arg& words() {
    multiple_words = true;
    action = Action::Append;
    return *this;
  }
  Arg& make_global() {
    global = true;
    return *this;
  }
  Arg& conflicts(std::string id) {
    conflicts_with.push_back(std::move(id));
    return *this;
  }
  Arg& required_unless_present(std::string id) {
    required_unless = std::move(id);
    return *this;
  }

  bool is_positional() const { return long_name.empty() && short_name == 0; }
  bool takes_value() const { return action != Action::Flag; }
};

struct Command {
  std::string name;
  std::vector<std::string> hidden_aliases;
  std::string about;
  std::string long_about;  // shown by --help; `about` when empty
  std::string version;     // root only; enables -V/--version
  std::vector<Arg> args;
  std::vector<Command> subcommands;
  bool subcommand_required = false;
  bool help_when_bare = false;  // no word after the name: help on stderr, status 2
  bool hidden = false;          // accepted, but left out of the parent's help

  Command() = default;
  Command(std::string n, std::string a) : name(std::move(n)), about(std::move(a)) {}

  Command& arg(Arg a) {
    args.push_back(std::move(a));
    return *this;
  }
  Command& subcommand(Command c) {
    subcommands.push_back(std::move(c));
    return *this;
  }
  Command& long_about_text(std::string text) {
    long_about = std::move(text);
    return *this;
  }
  Command& alias_hidden(std::string n) {
    hidden_aliases.push_back(std::move(n));
    return *this;
  }
  Command& hide() {
    hidden = true;
    return *this;
  }
  // The command needs a verb; given no word at all it shows its help as a usage error.
  Command& verb_required() {
    subcommand_required = true;
    help_when_bare = true;
    return *this;
  }

  const Command* find_subcommand(std::string_view word) const;  // name or hidden alias
  const Arg* find_arg(std::string_view id) const;
};

// One stored value, in the kind its argument's value parser produced.
struct EnumChoice {
  std::size_t index = 0;
  bool operator==(const EnumChoice&) const = default;
};
using Value = std::variant<std::string, std::filesystem::path, std::uint64_t, std::int64_t, bool, EnumChoice>;

// The parse result of one command level: values by argument id and the chosen verb.
// Extraction moves values out (`remove_*`), so every value is used once. Asking for an id in
// another kind than the one stored is a programming fault and stops the program.
class ArgMatches {
 public:
  ArgMatches() = default;
  ArgMatches(ArgMatches&&) noexcept = default;
  ArgMatches& operator=(ArgMatches&&) noexcept = default;

  void push(std::string_view id, Value value);
  void set_subcommand(std::string name, ArgMatches matches);
  bool contains(std::string_view id) const;

  std::optional<std::string> remove_text(std::string_view id);
  std::optional<std::filesystem::path> remove_path(std::string_view id);
  std::optional<std::uint64_t> remove_unsigned(std::string_view id);
  std::optional<std::int64_t> remove_signed(std::string_view id);
  std::optional<bool> remove_flag(std::string_view id);
  std::optional<EnumChoice> remove_enum(std::string_view id);
  // All values of a repeatable text argument, in command-line order.
  std::optional<std::vector<std::string>> remove_texts(std::string_view id);

  const std::string* subcommand_name() const;
  std::optional<std::pair<std::string, ArgMatches>> remove_subcommand();

 private:
  template <typename T>
  std::optional<T> remove_one(std::string_view id, const char* kind);

  std::map<std::string, std::vector<Value>, std::less<>> values_;
  std::string subcommand_name_;
  std::unique_ptr<ArgMatches> subcommand_;
};

// The error of converting a parse result into typed values.
enum class ErrorKind { MissingSubcommand, InvalidSubcommand, MissingRequiredArgument };
struct Error {
  ErrorKind kind;
  std::string message;
  bool operator==(const Error&) const = default;
};
Error missing_subcommand();
Error invalid_subcommand(std::string_view name);
Error missing_argument(std::string_view id);

// What the caller prints before ending the process.
enum class Stream { Stdout, Stderr };
struct Exit {
  Stream stream;
  int status;
  std::string text;
};

// Parses `args` (args[0] is the program path; its file name becomes the program name in usage
// lines) against `root`.
Result<ArgMatches, Exit> parse(const Command& root, const std::vector<std::string>& args);

// The usage error envelope: "error: {message}", blank line, "Usage: {usage}", blank line,
// "For more information, try '--help'.".
std::string render_error(std::string_view message, std::string_view usage);

// The usage line of `cmd` (without "Usage: "), `path` being its full command path.
std::string render_usage(const Command& cmd, std::string_view path);

// The help page of the command reached from `root` by `path` (names after the root). `long_help`
// chooses the long about. Returns nothing when the path does not name a command.
std::optional<std::string> render_help(const Command& root, const std::vector<std::string>& path, bool long_help,
                                       std::string_view program = {});

// Every command of the tree, depth first in declaration order: its path of names after the root
// (empty for the root) and its definition. Hidden commands are included.
struct CommandEntry {
  std::vector<std::string> path;
  const Command* command;
};
std::vector<CommandEntry> all_commands(const Command& root);

}  // namespace vellix::cli::parser
