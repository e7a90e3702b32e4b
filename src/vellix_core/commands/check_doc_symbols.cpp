// commands — the `check-doc-symbols` command: the read-only gate that fails when a Markdown file
// under docs/ backticks a path into the workspace's own crates that the graph does not know and
// the allowlist does not excuse (one file of the commands module; see handlers.hpp).
#include <fmt/format.h>

#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/registries/doc_lint.hpp"
#include "vellix_core/registries/doc_symbols.hpp"

namespace vellix::commands {

ExitStatus run_check_doc_symbols(Io& io, const Root& root, const cli::cmd::CheckDocSymbols& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  const graph::EntityGraph graph = load_graph_or_empty(root, command.graph);
  const doc_symbols::DocSymbolIndex index = doc_symbols::build_symbol_index(graph);
  const doc_lint::DocLintRun run = doc_lint::run_doc_lint(root, index);
  // The legacy list stands in for a registry that does not load; say so, since the verdict may
  // differ from the one the registry would give.
  if (run.allowlist_error)
    io.err << fmt::format("warning: {}; using {}\n", *run.allowlist_error, doc_symbols::kLegacyAllowlistFile);
  // A document too large to read is not checked; a silent pass would hide it.
  for (const std::string& skipped : run.oversized_files) io.err << fmt::format("warning: {}; not checked\n", skipped);
  if (*format == OutputFormat::Json)
    io.out << doc_lint::write_doc_lint_report_json(doc_lint::build_doc_lint_report(run.violations)) << '\n';
  else
    io.out << doc_lint::render_doc_lint_text(run.violations);
  return run.violations.empty() ? kExitSuccess : kExitFailure;
}

}  // namespace vellix::commands
