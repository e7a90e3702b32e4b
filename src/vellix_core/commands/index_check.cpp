// commands — the `index-check` command: whether the active snapshot's artifacts load and agree
// (one file of the commands module; see handlers.hpp). The format is checked before any artifact
// is read; only `--strict` turns an unclean report into status 1.
#include <fmt/format.h>

#include <iterator>
#include <string>

#include "vellix_core/checks/index_check.hpp"
#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

std::string render_index_check_text(const index_check::IndexCheckReport& report) {
  const index_check::IndexCheckCounts& c = report.counts;
  std::string text = "Index Check\n" + std::string(11, '=') + '\n';
  auto out = std::back_inserter(text);
  fmt::format_to(out, "clean: {}\n", report.clean);
  fmt::format_to(out, "graph: {} nodes, {} edges\n", c.graph_nodes, c.graph_edges);
  fmt::format_to(out, "doc_tree: {} nodes\n", c.doc_tree_nodes);
  fmt::format_to(out, "search: {} records, {} DocTree refs, {} unresolved\n", c.search_records,
                 c.search_doc_tree_references, c.search_doc_tree_unresolved);
  fmt::format_to(out, "cache inputs: {}\n", c.cache_inputs);
  if (report.findings.empty()) {
    text += "findings: none\n";
    return text;
  }
  text += "findings:\n";
  for (const index_check::IndexCheckFinding& f : report.findings) {
    fmt::format_to(out, "- [{}] {}: {}", f.severity, f.category, f.message);
    if (f.node_id) fmt::format_to(out, " ({})", *f.node_id);
    text += '\n';
  }
  return text;
}

ExitStatus run_index_check(Io& io, const Root& root, const cli::cmd::IndexCheck& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  const index_check::IndexCheckReport report = index_check::run_index_check(root, command.strict);
  if (*format == OutputFormat::Json)
    io.out << index_check::write_index_check_report_json(report) << '\n';
  else
    io.out << render_index_check_text(report);
  return command.strict && !report.clean ? kExitFailure : kExitSuccess;
}

}  // namespace vellix::commands
