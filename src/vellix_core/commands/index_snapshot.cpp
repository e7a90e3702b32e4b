// commands — the `index-snapshot` command: the snapshots under `.vellix/snapshots/`, newest
// first, with the active one marked (one file of the commands module; see handlers.hpp).
#include <fmt/format.h>

#include <string>

#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/store/snapshots.hpp"

namespace vellix::commands {

namespace {

// Pure formatting of the list it is given: the entries keep the order of list.snapshots, so any
// sorting has to be done before this point.
std::string render_snapshot_list_text(const snapshots::SnapshotList& list) {
  std::string out = fmt::format("Workspace: {}\n", list.workspace);
  out += fmt::format("Active   : {}\n", list.active ? *list.active : std::string("(none)"));
  out += "Snapshots:\n";
  // The marker is two characters wide in both cases, so the ids line up: an active id `a1` prints
  // as three spaces and `*a1`, any other as four spaces and `a1`.
  for (const snapshots::SnapshotListEntry& s : list.snapshots)
    out += fmt::format("  {}{} created_at={} version={} bytes={} artifacts={}\n", s.active ? " *" : "  ", s.snapshot_id,
                       s.created_at, s.vellix_version, s.bytes, s.artifact_count);
  return out;
}

}  // namespace

ExitStatus run_index_snapshot(Io& io, const Root& root, const cli::cmd::IndexSnapshot& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  // With the flag set, a damaged pointer shows as "(none)" in the text instead of ending the
  // listing with an error.
  auto list = snapshots::list_snapshots(root, /*damaged_pointer_as_none=*/true);
  if (!list.ok()) {
    io.err << fmt::format("index-snapshot failed: {}\n", list.error().message);
    return kExitFailure;
  }
  if (*format == OutputFormat::Json)
    io.out << to_pretty_json(snapshots::snapshot_list_to_json_value(*list)) << "\n";
  else
    io.out << render_snapshot_list_text(*list);
  return kExitSuccess;
}

}  // namespace vellix::commands
