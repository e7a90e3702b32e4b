// commands — the `quality-dashboard` command: the workspace's quality dashboard built on demand,
// printed as a short summary or the full record, and with `--write` stored as the dashboard
// artifact (one file of the commands module; see handlers.hpp). The command reports: what the
// dashboard holds never fails it.
//
// The dashboard is built with the default profile's settings whatever profile the workspace's
// rebuilds use, so that two runs on one workspace are comparable. Stored into the active
// snapshot, it replaces a file that the snapshot's manifest.vx records with its digest; the
// digest is recorded again after the write (snapshot_record.hpp).
#include <fmt/format.h>

#include <string>

#include "vellix_core/checks/quality/dashboard.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/commands/quality_output.hpp"
#include "vellix_core/commands/snapshot_record.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_core/store/profile.hpp"

namespace vellix::commands {

namespace {

namespace qd = quality::dashboard;
using artifact_paths::ArtifactFile;

// How a rebuild records the dashboard in the snapshot's manifest.vx.
constexpr RecordedArtifact kDashboardArtifact{"quality_dashboard", ArtifactFile::QualityDashboard, 4};

ExitStatus dashboard_fail(Io& io, std::string_view message) {
  io.err << fmt::format("quality-dashboard: {}\n", message);
  return kExitUsage;
}

// Stores the dashboard where the workspace's artifacts are read from, keeping the active
// snapshot's record true.
ExitStatus store(Io& io, const Root& root, const qd::QualityDashboard& dashboard) {
  auto active = read_active_snapshot_record(root);
  if (!active.ok()) return dashboard_fail(io, active.error().message);
  const std::string path = artifact_paths::resolve_artifact_path(root, ArtifactFile::QualityDashboard);
  auto written = qd::write_dashboard_artifact(path, dashboard);
  if (!written.ok()) return dashboard_fail(io, written.error());
  if (*active) {
    if (auto recorded = record_artifact_digest(**active, kDashboardArtifact, *written); !recorded.ok())
      return dashboard_fail(io, recorded.error().message);
  }
  return kExitSuccess;
}

}  // namespace

ExitStatus run_quality_dashboard(Io& io, const Root& root, const cli::cmd::QualityDashboard& command) {
  // A wrong format is refused before anything is built or written.
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  const qd::QualityDashboard dashboard =
      qd::build_dashboard(root, profile::settings_for_profile(profile::Profile::Default));
  if (command.write) {
    if (const ExitStatus stored = store(io, root, dashboard); stored != kExitSuccess) return stored;
  }
  if (*format == OutputFormat::Json)
    io.out << qd::write_dashboard_json(dashboard) << '\n';
  else
    io.out << render_quality_dashboard_text(dashboard);
  return kExitSuccess;
}

}  // namespace vellix::commands
