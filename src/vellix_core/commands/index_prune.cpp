// commands — the `index-prune` command: removes the snapshots the retention policy lets go, or
// with --dry-run only names them (one file of the commands module; see handlers.hpp). The active
// snapshot and the ones pinned by sessions are always kept.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/store/snapshots.hpp"

namespace vellix::commands {

namespace {

constexpr uint64_t kSecondsPerDay = 86400;

// Days as seconds, at most the largest 64-bit value: a huge --keep-days must keep everything,
// not wrap into a small age that prunes it all.
uint64_t days_to_seconds(uint64_t days) {
  return days > UINT64_MAX / kSecondsPerDay ? UINT64_MAX : days * kSecondsPerDay;
}

void append_ids(std::string& out, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) out += fmt::format("  {}\n", id);
}

std::string render_prune_text(const snapshots::PruneReport& r) {
  std::string out = fmt::format("dry_run={}\n", r.dry_run);
  out += fmt::format("kept ({}):\n", r.kept.size());
  append_ids(out, r.kept);
  out += fmt::format("pruned ({}):\n", r.pruned.size());
  append_ids(out, r.pruned);
  if (r.skipped_active) out += fmt::format("skipped (active): {}\n", *r.skipped_active);
  if (!r.skipped_pinned.empty()) {
    out += "skipped (pinned by sessions):\n";
    append_ids(out, r.skipped_pinned);
  }
  out += fmt::format("bytes_freed={}\n", r.bytes_freed);
  return out;
}

}  // namespace

ExitStatus run_index_prune(Io& io, const Root& root, const cli::cmd::IndexPrune& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  const snapshots::PrunePolicy policy{command.keep, days_to_seconds(command.keep_days), command.dry_run};
  const warnings::WarningSink warn = [&io](std::string_view line) { io.err << line << '\n'; };
  auto report = snapshots::prune_snapshots(root, policy, warn);
  if (!report.ok()) {
    io.err << fmt::format("index-prune failed: {}\n", report.error().message);
    return kExitFailure;
  }
  if (*format == OutputFormat::Json)
    io.out << to_pretty_json(snapshots::prune_report_to_json_value(*report)) << "\n";
  else
    io.out << render_prune_text(*report);
  return kExitSuccess;
}

}  // namespace vellix::commands
