// The translation half of mcp::bridge: one MCP tool call (a tool name and its arguments) becomes
// the argument words of one `vellix` run, or the one message the client gets as an
// invalid-params error.
//
// build_cli_args is pure: it reads no file, keeps no state and never changes the arguments. It
// resolves the four action tools through the catalog's ACTION_TOOLS rows (the action names a
// legacy per-command tool, translated with the same arguments), folds the six policy-surface
// tools into `vellix_manage` with the combined action "{surface key}_{verb}", and then looks the
// name up in the tables below: one row per legacy tool or `vellix_manage` action, holding the
// subcommand words, the arguments in the order they are read and their words appended, and a
// trailing rule. Arguments a row does not name are dropped; `--workspace` is never produced (the
// runner puts it first). The first failing read ends the translation; no partial list is ever
// returned. Client text never changes what the command does: an option value that begins with
// "-" is attached to its flag ("--tag=-x"), a positional one follows END_OF_OPTIONS, and a string
// holding NUL fails the call ("field '{key}' must not contain NUL").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/result.hpp"

namespace vellix::mcp::bridge {

// How one argument of a row is read, and the words it adds.
enum class Read : uint8_t {
  Positional,     // required string, appended alone
  Required,       // required string, appended after the flag
  Str,            // optional string: flag and value
  Int,            // optional integer of the i64 range, written without fraction or exponent
  Flag,           // the flag alone when the value is JSON true
  List,           // array of strings: flag and element, once per element
  RequiredInt,    // like Int, but anything else fails with "missing required field '{key}'"
  OptPositional,  // a string appended alone; anything else adds nothing
  ContextTarget,  // exactly one of entity / file / query, as --entity, --file or --query
  BlastTarget,    // exactly one of entity (positional) / file (--file)
  ChangeSource,   // exactly one of files (comma-joined) / worktree / since
  AffectedFiles,  // a non-empty array of strings, comma-joined after --files
  Suite,          // --suite and the string, else "prescriptive"
  RepairPreview,  // --dry-run unless the value is exactly false
};

struct ArgSpec {
  Read read = Read::Str;
  std::string_view key;
  std::string_view flag;  // empty for positional reads and the special rules
};

// What follows the arguments: nothing, "--format" "json", or "--dry-run" when the call's
// `dry_run` is JSON true.
enum class Trailing : uint8_t { None, Json, DryRun };

// One translation: `name` is the legacy tool name, the `vellix_manage` combined action or the
// feature-catalog operation the row serves.
struct Row {
  static constexpr size_t kMaxWords = 2;
  static constexpr size_t kMaxArgs = 16;

  std::string_view name;
  std::array<std::string_view, kMaxWords> word_slots{};
  size_t word_count = 0;
  std::array<ArgSpec, kMaxArgs> arg_slots{};
  size_t arg_count = 0;
  Trailing trailing = Trailing::None;

  std::span<const std::string_view> words() const { return {word_slots.data(), word_count}; }
  std::span<const ArgSpec> args() const { return {arg_slots.data(), arg_count}; }
};

consteval Row row(std::string_view name, std::initializer_list<std::string_view> words,
                  std::initializer_list<ArgSpec> args, Trailing trailing = Trailing::None) {
  Row r;
  if (words.size() > Row::kMaxWords || args.size() > Row::kMaxArgs) throw "row too large";
  r.name = name;
  for (std::string_view w : words) r.word_slots[r.word_count++] = w;
  for (const ArgSpec& a : args) r.arg_slots[r.arg_count++] = a;
  r.trailing = trailing;
  return r;
}

// The end-of-options marker: the positional values of a call that begin with "-" follow it, at
// the end of the words. Words the router adds to a translation go before it (options_end).
inline constexpr std::string_view END_OF_OPTIONS = "--";
std::vector<std::string>::iterator options_end(std::vector<std::string>& words);

// The tables: the legacy tools (by tool name), the `vellix_manage` actions (by combined action)
// and the feature-catalog operations (by operation, the words starting with "feature-catalog").
std::span<const Row> legacy_rows();
std::span<const Row> manage_rows();
std::span<const Row> feature_catalog_rows();

// The row a call translates by, after the action tools are resolved and the surface tools folded;
// the failure message of an unknown tool, action or operation (or a missing action) otherwise.
Result<const Row*, std::string> resolve_row(std::string_view name, const json::Value& arguments);

// The words of the `vellix` run for the call, or the failure message. An `arguments` value that is
// not an object has no members. Never throws.
Result<std::vector<std::string>, std::string> build_cli_args(std::string_view name, const json::Value& arguments);

}  // namespace vellix::mcp::bridge
