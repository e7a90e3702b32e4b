// commands — the `check-layers` command: the crate dependencies of the built graph held against
// the layer policy, as a text report or the findings' JSON, failing on any violation (one file of
// the commands module; see handlers.hpp). Without any policy file the check is skipped without
// reading the graph, so the command passes in every workspace.
#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "base/os/fs.hpp"
#include "vellix_core/checks/layers.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::commands {

namespace layers = graph::layers;

namespace {

// Looks only at the four lists and not at the skipped flag, which the run function tests
// separately. Unknown crates count like the others, even though their section is headed as a
// warning.
bool has_violations(const layers::LayerCheckResult& result) {
  return !result.unassigned_crates.empty() || !result.unknown_crates.empty() || !result.duplicate_assignments.empty() ||
         !result.forbidden_edges.empty();
}

// "{header}" and one "  - {item}" line per item, then the closing lines and an empty line.
template <class Items, class Line>
void append_section(std::string& out, const std::string& header, const Items& items, Line&& line,
                    std::string_view closing = "") {
  // An empty list leaves no trace, not even its heading, so a report without violations goes
  // straight from the counts to the OK line.
  if (items.empty()) return;
  out += header + "\n";
  for (const auto& item : items) out += "  - " + line(item) + "\n";
  // The closing text is added as it is, so it has to bring its own line end; the empty default
  // adds nothing.
  out += closing;
  out += "\n";
}

}  // namespace

std::string render_layer_check_report(const layers::LayerCheckResult& result) {
  // The underline is 28 characters to match the length of the title, so the two have to change
  // together.
  std::string out = "Architectural Layering Check\n" + std::string(28, '=') + "\n";
  out += fmt::format("Config file: {}\n", result.layers_file);
  // Returns before the counts and the verdict, since a skipped check compared nothing and an OK
  // line would claim that it had.
  if (result.skipped) {
    out += fmt::format("\nSKIPPED: {}\n", result.skipped_reason.value_or(std::string(layers::kNoPolicyReason)));
    return out;
  }
  out += fmt::format("Crates in graph: {}  |  assigned: {}  |  edges checked: {}\n\n", result.total_crates_in_graph,
                     result.total_crates_assigned, result.total_edges_checked);
  // The two crate lists hold plain names, so their line maker hands the name back unchanged; the
  // other two sections build a line from several fields.
  auto name = [](const std::string& crate) { return crate; };
  append_section(out,
                 fmt::format("ERROR: {} crate(s) in the workspace are not assigned to any layer:",
                             result.unassigned_crates.size()),
                 result.unassigned_crates, name,
                 "  Hint: assign each crate with `vellix layers move` or `vellix layers sync`\n");
  append_section(out,
                 fmt::format("WARNING: {} crate(s) listed in the layer registry but not found in the workspace:",
                             result.unknown_crates.size()),
                 result.unknown_crates, name);
  append_section(out,
                 fmt::format("ERROR: {} crate(s) assigned to multiple layers:", result.duplicate_assignments.size()),
                 result.duplicate_assignments, [](const layers::DuplicateAssignment& d) {
                   // A crate core listed in the layers base and app is printed as "core -> base,
                   // app".
                   return fmt::format("{} -> {}", d.crate_name, fmt::join(d.layers, ", "));
                 });
  append_section(out, fmt::format("ERROR: {} forbidden dependency edge(s):", result.forbidden_edges.size()),
                 result.forbidden_edges, [](const layers::ForbiddenEdge& f) {
                   // An edge from core in layer base to ui in layer app, with upward set, reads
                   // "core [base] -> ui [app]  (upward edge (higher-level layer))".
                   return fmt::format("{} [{}] -> {} [{}]  ({})", f.from_crate, f.from_layer, f.to_crate, f.to_layer,
                                      f.upward ? "upward edge (higher-level layer)" : "not in allowed_deps");
                 });
  out += has_violations(result) ? "FAILED: layering check reported errors.\n"
                                : "OK: all crate dependencies respect the declared layers.\n";
  return out;
}

ExitStatus run_check_layers(Io& io, const Root& root, const cli::cmd::CheckLayers& command) {
  auto format = parse_output_format(command.format, io.err);
  if (!format.ok()) return format.error();
  // Either file is enough, and only its existence is tested. Whether vellix.toml really holds a
  // layer policy is left to check_layers, so the graph may be loaded for a check that is then
  // skipped.
  const bool policy_may_exist =
      os::exists(manage::registry_io::managed_registry_path(root, "layers").string()) ||
      os::stat((std::filesystem::path(root) / "vellix.toml").string(), /*follow_symlinks=*/true).ok();
  // The error value is only a placeholder; each branch below either assigns the real result or
  // returns before it is read.
  Result<layers::LayerCheckResult, std::string> checked = Err(std::string());
  if (!policy_may_exist) {
    // With neither file there, the check still runs on an empty graph, so the skipped report comes
    // from the same routine and is printed by the same code below.
    checked = layers::check_layers(root, graph::EntityGraph());
  } else {
    auto graph = load_workspace_graph_or_exit(root, command.graph, io.err);
    // A missing graph is an error only on this branch. Loading it before the policy test would
    // make the command fail in workspaces that have no policy and no built graph.
    if (!graph.ok()) return graph.error();
    checked = layers::check_layers(root, *graph);
  }
  // A check that could not be carried out gives kExitUsage, while violations give kExitFailure
  // further down.
  if (!checked.ok()) {
    io.err << fmt::format("check-layers: {}\n", checked.error());
    return kExitUsage;
  }
  if (*format == OutputFormat::Json)
    io.out << layers::write_layer_report_json(layers::layer_findings(*checked)) << '\n';
  else
    io.out << render_layer_check_report(*checked);
  // The && binds tighter than the conditional, so the status is a failure only when the check was
  // not skipped and has violations.
  return !checked->skipped && has_violations(*checked) ? kExitFailure : kExitSuccess;
}

}  // namespace vellix::commands
