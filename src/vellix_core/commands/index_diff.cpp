// commands — the `index-diff` command: the graph changes between two snapshots, one page at a
// time (one file of the commands module; see handlers.hpp). The text names the ids as typed and
// the totals over all pages; the JSON is the store's page with its cursor and totals.
#include <fmt/format.h>

#include <string>

#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/store/snapshots.hpp"

namespace vellix::commands {

namespace {

std::string render_snapshot_diff_text(const snapshots::SnapshotDiff& diff, const cli::cmd::IndexDiff& command) {
  const snapshots::SnapshotDiffTotals& t = diff.totals;
  std::string out = fmt::format(
      "{} \u2192 {}: {} added nodes, {} removed nodes, {} changed nodes, {} added edges, {} removed edges\n",
      command.from, command.to, t.added_nodes, t.removed_nodes, t.changed_nodes, t.added_edges, t.removed_edges);
  if (diff.next_cursor) out += fmt::format("(more available; pass --cursor {})\n", *diff.next_cursor);
  return out;
}

}  // namespace

ExitStatus run_index_diff(Io& io, const Root& root, const cli::cmd::IndexDiff& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  auto diff = snapshots::diff_snapshots(root, command.from, command.to, command.cursor);
  if (!diff.ok()) {
    io.err << fmt::format("index-diff failed: {}\n", diff.error().text());
    return kExitFailure;
  }
  if (*format == OutputFormat::Json)
    io.out << to_pretty_json(snapshots::snapshot_diff_to_json_value(*diff)) << "\n";
  else
    io.out << render_snapshot_diff_text(*diff, command);
  return kExitSuccess;
}

}  // namespace vellix::commands
