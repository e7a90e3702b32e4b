// commands — the `layers` command: the layer registry's verbs, its listing and the registry view
// of the layer policy check (one file of the commands module; see handlers.hpp). It writes no file
// itself: the verbs of manage::layers save, and this prints their plans.
#include <fmt/format.h>

#include <string>
#include <variant>
#include <vector>

#include "base/overloaded.hpp"
#include "base/records/read.hpp"
#include "vellix_core/checks/manage/layers.hpp"
#include "vellix_core/commands/handlers.hpp"
#include "vellix_core/commands/registry_output.hpp"
#include "vellix_core/registries/manage/registry_io.hpp"

namespace vellix::commands {

namespace {

namespace layers_verbs = cli::layers_verbs;
namespace ly = manage::layers;

// One line per layer, or the no-policy line.
std::string render_layer_list(const std::vector<ly::LayerSpec>& layers) {
  // Tells the user that there is no policy to show; the JSON form gives an empty array for the
  // same state.
  if (layers.empty()) return "No layer policy in .vellix/registries/layers.vx or legacy vellix.toml.\n";
  std::string out;
  for (const ly::LayerSpec& l : layers)
    out += fmt::format("{} (level {})  crates=[{}]  allowed_deps=[{}]\n", l.name, l.level, fmt::join(l.crates, ", "),
                       fmt::join(l.allowed_deps, ", "));
  return out;
}

// The per-layer JSON shape belongs to manage::layers; this adds only the surrounding array and
// keeps the order of the layers.
json::Value layers_to_json(const std::vector<ly::LayerSpec>& layers) {
  json::Array out;
  out.reserve(layers.size());
  for (const ly::LayerSpec& l : layers) out.push_back(ly::layer_spec_to_json_value(l));
  return json::Value(std::move(out));
}

// Turns the three exclusive flags into one strategy value, loads a graph only for the strategy
// that reads it, and leaves planning and saving to init_layers.
ExitStatus run_init(Io& io, const Root& root, const layers_verbs::Init& v) {
  // Each flag counts as 0 or 1, so the sum tells whether exactly one was given: `--single-layer`
  // with `--from-crate-prefixes` makes 2, no flag at all makes 0, and both are refused before a
  // graph is loaded.
  const int strategies = int{v.single_layer.has_value()} + int{v.from_crate_prefixes} + int{v.from_current_graph};
  if (strategies != 1)
    return exit_with_error(io,
                           "exactly one of --single-layer, --from-crate-prefixes, --from-current-graph is required");
  // Declared outside the branch because FromCurrentGraph keeps a pointer to it, which init_layers
  // uses further down. A graph local to the branch would leave that pointer dangling.
  graph::EntityGraph graph;
  // This initial value is also the answer for `--from-crate-prefixes`, which therefore has no
  // branch below. The count above makes that sound: if neither other flag is set, this one is.
  ly::LayerInitStrategy strategy = ly::FromCratePrefixes{};
  if (v.single_layer) {
    strategy = ly::SingleLayer{*v.single_layer};
  } else if (v.from_current_graph) {
    // Without a graph the strategy still runs (every crate at depth 0), but the user is told why
    // the starter policy has no ordering in it.
    auto loaded = load_workspace_graph(root, v.graph);
    // On failure `graph` keeps its default, empty value, so the pointer taken below is valid
    // either way and the command goes on after the warning.
    if (loaded.ok())
      graph = std::move(loaded).value();
    else
      io.err << fmt::format("warning: no graph loaded from {}; --from-current-graph sees no crate dependencies\n",
                            loaded.error());
    // The address is taken after the move above, and `graph` is not replaced again before the
    // strategy is used.
    strategy = ly::FromCurrentGraph{&graph};
  }
  return print_write_plan_or_error(io, "layers init", ly::init_layers(root, strategy, v.dry_run), v.dry_run);
}

// Prints one of three outcomes, and each of them exits with success; only an error from
// sync_unassigned_crates fails the command.
ExitStatus run_sync(Io& io, const Root& root, const layers_verbs::Sync& v) {
  auto outcome = ly::sync_unassigned_crates(root, v.fallback, v.dry_run);
  if (!outcome.ok()) return exit_with_error(io, outcome.error());
  switch (outcome->kind) {
    case ly::LayerSyncOutcome::Kind::AllAssigned: io.out << "layers sync: all crates already assigned\n"; break;
    // Unassigned crates were found but not placed. The message gives their number and the flag
    // that assigns them, then lists one crate per line.
    case ly::LayerSyncOutcome::Kind::Suggested:
      io.out << fmt::format("layers sync: {} unassigned crate(s) \u2014 pass --fallback <layer> to assign:\n",
                            outcome->unassigned.size());
      for (const std::string& c : outcome->unassigned) io.out << fmt::format("  - {}\n", c);
      break;
    // The preview is dereferenced without a test, so a Written outcome must always carry one. Code
    // that adds a kind without a preview needs its own case.
    case ly::LayerSyncOutcome::Kind::Written: print_write_plan(io, "layers sync", *outcome->preview, v.dry_run); break;
  }
  return kExitSuccess;
}

}  // namespace

// Dispatches on the verb's type. The editing verbs hand the result of one manage::layers call to
// the shared plan printer, under a label such as "layers move"; init and sync have their own
// functions because they need more than one step.
ExitStatus run_layers(Io& io, const Root& root, const cli::cmd::Layers& command) {
  const cli::LayersCommand::variant& verb = command.command;
  return std::visit(
      Overloaded{
          [&](const layers_verbs::Init& v) { return run_init(io, root, v); },
          [&](const layers_verbs::List& v) -> ExitStatus {
            // `loaded` stays in this scope while the printer runs, which matters because both
            // renderers below capture it by reference.
            auto loaded = ly::load_layer_registry(root);
            if (!loaded.ok()) return exit_with_error(io, loaded.error());
            return print_text_or_json(
                io, v.format, [&] { return render_layer_list(*loaded); }, [&] { return layers_to_json(*loaded); });
          },
          [&](const layers_verbs::Add& v) {
            return print_write_plan_or_error(io, "layers add",
                                             ly::add_layer(root, v.name, v.level, v.crate_names, v.dry_run), v.dry_run);
          },
          [&](const layers_verbs::Move& v) {
            return print_write_plan_or_error(io, "layers move", ly::move_crate(root, v.crate_name, v.to, v.dry_run),
                                             v.dry_run);
          },
          [&](const layers_verbs::Allow& v) {
            return print_write_plan_or_error(io, "layers allow",
                                             ly::allow_dependency(root, v.layer, v.depends_on, v.dry_run), v.dry_run);
          },
          [&](const layers_verbs::Disallow& v) {
            return print_write_plan_or_error(
                io, "layers disallow", ly::disallow_dependency(root, v.layer, v.depends_on, v.dry_run), v.dry_run);
          },
          [&](const layers_verbs::Unassign& v) {
            return print_write_plan_or_error(io, "layers unassign", ly::unassign_crate(root, v.crate_name, v.dry_run),
                                             v.dry_run);
          },
          [&](const layers_verbs::Remove& v) {
            return print_write_plan_or_error(io, "layers remove", ly::remove_layer(root, v.name, v.force, v.dry_run),
                                             v.dry_run);
          },
          [&](const layers_verbs::Sync& v) { return run_sync(io, root, v); },
          [&](const layers_verbs::Check& v) {
            // The graph is only an input to the check. Held in a local, it outlives the call that
            // reads it.
            const graph::EntityGraph graph = load_graph_or_empty(root, v.graph);
            return print_registry_check_report(io, ly::check_layer_registry(root, graph), v.format);
          },
      },
      verb);
}

}  // namespace vellix::commands
