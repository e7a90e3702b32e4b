// commands — the `trust` command: one verdict on whether the active snapshot can be relied on
// (one file of the commands module; see handlers.hpp).
//
// Fresh (built from the current commit and not lagging the working tree), consistent (the
// artifacts pass the index check) and free of feature drift. Missing pieces — no snapshot, an
// unreadable manifest or graph, no `git` — are silent and only shape the verdict. The verdict
// "inconsistent" ends with status 1, after the full report.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "vellix_core/checks/index_check.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/features/feature_truth.hpp"
#include "vellix_core/graph/git_changes.hpp"
#include "vellix_core/store/artifact_paths.hpp"
#include "vellix_core/store/staleness.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_core/store/writer_records.hpp"

namespace vellix::commands {

namespace {

constexpr uint32_t kTrustSchemaVersion = 1;

struct Freshness {
  bool ok = true;
  std::optional<std::string> snapshot_id;
  std::string built_at;
  std::string built_against_commit;
  std::string current_commit;
  staleness::Staleness staleness;
};

struct CheckBlock {
  bool ok = true;
  uint64_t findings = 0;
  std::string summary;
};

struct TrustReport {
  std::string verdict;
  Freshness fresh;
  CheckBlock consistent;
  CheckBlock drift;
};

std::optional<platform::writer::SnapshotManifest> active_manifest(const Root& root) {
  const std::optional<std::string> dir = artifact_paths::current_snapshot_dir(root);
  if (!dir) return std::nullopt;
  auto manifest = vxb::read_snapshot_manifest_artifact(*dir + "/manifest.vx");
  if (!manifest.ok()) return std::nullopt;
  return std::move(manifest).value();
}

std::string current_commit(const Root& root) {
  auto head = git_changes::head_commit(root);
  if (!head.ok() || !head->has_value()) return "";
  return **head;
}

TrustReport build_trust_report(const Root& root, const cli::cmd::Trust& command) {
  TrustReport r;
  Freshness& f = r.fresh;
  if (auto manifest = active_manifest(root)) {
    f.snapshot_id = manifest->snapshot_id;
    f.built_at = manifest->built_at.empty() ? manifest->created_at : manifest->built_at;
    f.built_against_commit = manifest->built_against_commit;
  }
  f.staleness = staleness::check_staleness(root, command.max_items);
  const index_check::IndexCheckReport index = index_check::run_index_check(root, /*strict=*/false);
  const graph::EntityGraph graph = load_graph_or_empty(root, command.graph);
  const feature_truth::FeatureTruthReport truth = feature_truth::build_feature_truth_report(graph, /*strict=*/false);
  f.current_commit = current_commit(root);

  // An unknown commit on either side says nothing about freshness.
  const bool other_commit =
      !f.built_against_commit.empty() && !f.current_commit.empty() && f.built_against_commit != f.current_commit;
  f.ok = !f.staleness.is_stale && !other_commit;
  r.consistent = {index.clean, index.findings.size(), fmt::format("{} artifact finding(s)", index.findings.size())};
  r.drift = {truth.clean, truth.findings.size(), fmt::format("{} feature-truth finding(s)", truth.findings.size())};
  r.verdict = !r.consistent.ok ? "inconsistent" : !r.drift.ok ? "drift" : !f.ok ? "stale" : "ok";
  return r;
}

json::Value check_block_json(const CheckBlock& c) {
  json::Object o;
  o.set("ok", c.ok);
  o.set("findings", c.findings);
  o.set("summary", c.summary);
  return json::Value(std::move(o));
}

json::Value trust_report_json(const TrustReport& r) {
  const Freshness& f = r.fresh;
  json::Object fresh;
  fresh.set("ok", f.ok);
  if (f.snapshot_id) fresh.set("snapshot_id", *f.snapshot_id);
  fresh.set("built_at", f.built_at);
  fresh.set("built_against_commit", f.built_against_commit);
  fresh.set("current_commit", f.current_commit);
  fresh.set("staleness", staleness::staleness_to_json_value(f.staleness));
  json::Object o;
  o.set("schema_version", kTrustSchemaVersion);
  o.set("trust", r.verdict);
  o.set("fresh", json::Value(std::move(fresh)));
  o.set("consistent", check_block_json(r.consistent));
  o.set("drift", check_block_json(r.drift));
  return json::Value(std::move(o));
}

std::string render_trust_text(const TrustReport& r) {
  const Freshness& f = r.fresh;
  std::string out = "Trust\n=====\n";
  out += fmt::format("trust: {}\n", r.verdict);
  out += fmt::format("fresh: {} (snapshot={}, built_at={}, commit={})\n", f.ok, f.snapshot_id.value_or("none"),
                     f.built_at, f.built_against_commit.empty() ? "unknown" : f.built_against_commit);
  out += fmt::format("consistent: {} ({})\n", r.consistent.ok, r.consistent.summary);
  // A bare "true" after "drift:" reads as drift found: print what the check found instead.
  out += fmt::format("drift: {} ({})\n", r.drift.ok ? "ok" : "found", r.drift.summary);
  return out;
}

}  // namespace

ExitStatus run_trust(Io& io, const Root& root, const cli::cmd::Trust& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  const TrustReport report = build_trust_report(root, command);
  if (*format == OutputFormat::Json)
    io.out << to_pretty_json(trust_report_json(report)) << "\n";
  else
    io.out << render_trust_text(report);
  return report.verdict == "inconsistent" ? kExitFailure : kExitSuccess;
}

}  // namespace vellix::commands
