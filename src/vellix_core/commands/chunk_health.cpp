// commands — the `chunk-health` command: how well the DocTree corpus is cut into retrievable
// chunks (one file of the commands module; see handlers.hpp). The report is printed whole in
// either case; `--strict` only turns a report that did not pass — a score below the threshold or
// any high-severity finding, such as an oversized chunk — into exit status 1.
#include "vellix_core/checks/chunk_health.hpp"

#include "vellix_core/commands/doc_tree_corpus.hpp"
#include "vellix_core/commands/handlers.hpp"

namespace vellix::commands {

ExitStatus run_chunk_health(Io& io, const Root& root, const cli::cmd::ChunkHealth& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  auto doc = load_doc_tree_or_exit(doc_tree_corpus_path(root, command.index), io.err);
  if (!doc.ok()) return doc.error();
  const chunk_health::ChunkHealthReport report = chunk_health::compute_chunk_health(*doc);
  if (*format == OutputFormat::Json)
    io.out << chunk_health::write_chunk_health_report_json(report) << "\n";
  else
    io.out << chunk_health::render_chunk_health_text(report);
  return command.strict && !report.passed ? kExitFailure : kExitSuccess;
}

}  // namespace vellix::commands
