// commands — the `doc-symbols` command: the documentation-symbol allowlist edited through its
// named verbs, its listing and its registry check (one file of the commands module; see
// handlers.hpp).
#include <fmt/format.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/overloaded.hpp"
#include "base/time.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/commands/registry_output.hpp"
#include "vellix_core/registries/doc_symbols.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::commands {

namespace {

namespace doc_symbols_verbs = cli::doc_symbols_verbs;
namespace ds = doc_symbols;

// "No allowlist entries." for none, else "{symbol}  ({reason})" per entry.
std::string render_allow_list(const std::vector<ds::AllowEntry>& entries) {
  // The empty case has its own sentence so that a listing never prints as blank output.
  if (entries.empty()) return "No allowlist entries.\n";
  std::string out;
  for (const ds::AllowEntry& e : entries) out += fmt::format("{}  ({})\n", e.symbol, e.reason);
  return out;
}

// The end of every write verb: the error exit, or the plan under the verb's label.
ExitStatus report_doc_symbols_write(Io& io, const Result<ds::Preview, std::string>& done, std::string_view label,
                                    bool dry_run) {
  // The plan is printed for dry runs as well as for real writes; `dry_run` is handed on so that
  // the output can take it into account. An error returns before any plan is printed.
  if (!done.ok()) return exit_with_error(io, done.error());
  print_write_plan(io, label, *done, dry_run);
  return kExitSuccess;
}

}  // namespace

ExitStatus run_doc_symbols(Io& io, const Root& root, const cli::cmd::DocSymbols& command) {
  // std::visit requires the same return type from each lambda, so a new verb must also end in an
  // ExitStatus.
  return std::visit(
      Overloaded{
          [&](const doc_symbols_verbs::Check& v) {
            // The graph loader returns a plain graph rather than a result, so there is no load
            // failure to test before the index is built.
            const graph::EntityGraph graph = load_graph_or_empty(root, v.graph);
            const ds::DocSymbolIndex index = ds::build_symbol_index(graph);
            // The clock is passed as a function, not as a timestamp, so the callee decides when to
            // read it.
            return print_registry_check_report(io, ds::check_doc_symbol_registry(root, index, time::now_rfc3339_z),
                                               v.format);
          },
          [&](const doc_symbols_verbs::Allow& v) {
            return report_doc_symbols_write(io,
                                            ds::allow_symbol(root, v.symbol, v.reason, v.paths, v.owner, v.expires_at,
                                                             time::now_rfc3339_z, v.dry_run),
                                            "doc-symbols allow", v.dry_run);
          },
          [&](const doc_symbols_verbs::Update& v) {
            // An empty --path list keeps the stored paths.
            const std::optional<std::vector<std::string>> paths =
                v.paths.empty() ? std::nullopt : std::optional<std::vector<std::string>>(v.paths);
            // Unlike allow and import, update passes no clock. The optional `paths` separates
            // "leave alone" (nullopt) from a replacement list, so this verb cannot be used to
            // clear the stored paths.
            return report_doc_symbols_write(
                io, ds::update_allow_entry(root, v.symbol, v.reason, paths, v.owner, v.expires_at, v.dry_run),
                "doc-symbols update", v.dry_run);
          },
          [&](const doc_symbols_verbs::Remove& v) {
            return report_doc_symbols_write(io, ds::remove_allow_entry(root, v.symbol, v.dry_run), "doc-symbols remove",
                                            v.dry_run);
          },
          [&](const doc_symbols_verbs::List& v) -> ExitStatus {
            // There are two layers here: the outer result reports a failed load, and the inner
            // optional tells whether a registry was found.
            auto loaded = ds::load_doc_symbol_registry(root);
            if (!loaded.ok()) return exit_with_error(io, loaded.error());
            // A workspace without a registry is not an error. It lists as zero entries, which
            // gives "No allowlist entries." as text and an empty array as JSON.
            const std::vector<ds::AllowEntry> entries =
                loaded->has_value() ? (*loaded)->allow : std::vector<ds::AllowEntry>{};
            // Both renderings are passed as callables over the same `entries`, so text and JSON
            // describe the same load and keep the same order.
            return print_text_or_json(
                io, v.format, [&] { return render_allow_list(entries); },
                [&] {
                  json::Array list;
                  list.reserve(entries.size());
                  for (const ds::AllowEntry& e : entries) list.push_back(ds::allow_entry_to_json_value(e));
                  return json::Value(std::move(list));
                });
          },
          [&](const doc_symbols_verbs::Import& v) {
            // The given path reaches only this check, whose outcome does not stop the verb. The
            // import below receives the workspace root and not `v.file`, so the option does not
            // select what is read.
            check_legacy_import_path(io, v.file, ds::kLegacyAllowlistFile);
            return report_doc_symbols_write(io, ds::import_legacy_allowlist(root, time::now_rfc3339_z, v.dry_run),
                                            "doc-symbols import", v.dry_run);
          },
      },
      command.command);
}

}  // namespace vellix::commands
