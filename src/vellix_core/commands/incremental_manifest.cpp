// commands — the `incremental-manifest` command: the per-input-file manifest of the workspace as
// it is now, printed and with `--write` stored (one file of the commands module; see
// handlers.hpp). Also the start it shares with `partial-rebuild-plan`
// (incremental_manifest_report.hpp).
//
// A manifest stored into the active snapshot replaces a file that the snapshot's own manifest
// (manifest.vx) records with its SHA-256, so the store is followed by recording the new digest
// there (snapshot_record.hpp).
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "doc_tree/doc_tree.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/commands/incremental_manifest_report.hpp"
#include "vellix_core/commands/snapshot_record.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::commands {

namespace im = incremental_manifest;
using artifact_paths::ArtifactFile;

namespace {

// How a rebuild records the manifest in the snapshot's manifest.vx.
constexpr RecordedArtifact kManifestArtifact{"incremental_manifest", ArtifactFile::IncrementalManifest, 1};

}  // namespace

Result<im::IncrementalManifest, ExitStatus> build_current_manifest_or_exit(const std::string& root, std::ostream& err) {
  auto graph = load_graph_or_exit(std::filesystem::path(root) / ".vellix" / "graph.vx", err);
  if (!graph.ok()) return Err(graph.error());
  std::optional<doc_tree::DocTreeDocument> doc;
  if (auto read =
          vxb::read_doc_tree_document_artifact(artifact_paths::resolve_artifact_path(root, ArtifactFile::DocTree));
      read.ok())
    doc = std::move(read).value();
  return im::build_manifest(root, *graph, doc ? &*doc : nullptr, /*force=*/false);
}

std::string render_incremental_manifest_text(const im::IncrementalManifest& manifest) {
  const auto missing = std::count_if(manifest.slices.begin(), manifest.slices.end(),
                                     [](const im::IncrementalSlice& s) { return s.state == im::SliceState::Missing; });
  std::string out = "Incremental Manifest\n" + std::string(20, '=') + "\n";
  out += fmt::format("generated_at: {}\n", manifest.generated_at);
  out += fmt::format("slices: {} reused={} rebuilt={} missing={}\n", manifest.totals.slices,
                     manifest.totals.reused_slices, manifest.totals.rebuilt_slices, missing);
  std::size_t listed = 0;
  for (const im::IncrementalSlice& s : manifest.slices) {
    if (listed == kManifestTextSliceLines) break;
    if (s.state == im::SliceState::Reused) continue;
    out += fmt::format("- {} {}: {} (entities={} doc_tree_nodes={})\n", im::slice_state_display_name(s.state), s.path,
                       s.reason, s.graph_entities.size(), s.doc_tree_nodes.size());
    ++listed;
  }
  return out;
}

ExitStatus run_incremental_manifest(Io& io, const Root& root, const cli::cmd::IncrementalManifest& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  auto manifest = build_current_manifest_or_exit(root, io.err);
  if (!manifest.ok()) return manifest.error();
  if (command.write) {
    const auto fail = [&](const os::Error& e) {
      io.err << fmt::format("incremental-manifest: {}\n", e.message);
      return kExitUsage;
    };
    auto active = read_active_snapshot_record(root);
    if (!active.ok()) return fail(active.error());
    auto written = im::write_manifest(root, *manifest);
    if (!written.ok()) {
      os::Error named = written.error();
      named.message =
          artifact_paths::resolve_artifact_path(root, ArtifactFile::IncrementalManifest) + ": " + named.message;
      return fail(named);
    }
    if (*active) {
      if (auto recorded = record_artifact_digest(**active, kManifestArtifact, *written); !recorded.ok())
        return fail(recorded.error());
    }
  }
  if (*format == OutputFormat::Json)
    io.out << im::write_incremental_manifest_json(*manifest) << "\n";
  else
    io.out << render_incremental_manifest_text(*manifest);
  return kExitSuccess;
}

}  // namespace vellix::commands
