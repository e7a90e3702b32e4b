// The graph of the Rust passes over the Debian `rust-src` tree, built once per benchmark process
// for the benchmarks that need a real workspace's graph (the corpus assembly, the commands over a
// rust-src snapshot).
#pragma once

#include <string>

#include "vellix_core/analyze/analyze.hpp"
#include "vellix_core/graph/graph.hpp"

namespace vellix::bench {

// The declaration lines the Rust passes found for the graph's files (what a rebuild hands its
// corpus), kept by the first rust_src_graph call.
inline analyze::syntax::DeclarationLineTable& rust_src_declaration_lines() {
  static analyze::syntax::DeclarationLineTable table;
  return table;
}

// The crates, files and items of the Rust sources under `root`, plus one feature entity so that
// the tag scan of the corpus runs. The first call decides the root.
inline const graph::EntityGraph* rust_src_graph(const std::string& root) {
  static graph::EntityGraph g;
  static bool built = false;
  if (!built) {
    built = true;
    auto ignore = analyze::cargo::load_ignore_quietly(root);
    auto crates = analyze::cargo::discover_workspace_crates(root, ignore);
    auto files = analyze::collect_rust_source_files(root, crates, ignore);
    analyze::WorkspaceAnalysis analysis;
    analyze::analyze_rust_sources(root, crates, files, analysis);
    (void)g.add_nodes(analysis.entities);
    (void)g.add_relations(analysis.relations);
    rust_src_declaration_lines() = std::move(analysis.rust_declaration_lines);
    graph::model::Entity f;
    f.id = "feature::core::iter";
    f.kind = graph::model::EntityKind::Feature;
    (void)g.add_node(std::move(f));
  }
  return &g;
}

}  // namespace vellix::bench
