// The generated workspace the scoped DocTree and scoped context benchmarks share: 10^4 Rust files
// in 100 crates, three functions each and a test in every tenth file, with the graph also stored
// as the workspace's graph artifact. Function j calls function (j - 1) / 8, so a change to the
// first reaches all 3 * 10^4 of them at distances 1 to 5 (direct, likely and broad), and every
// test one step further.
#pragma once

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/graph/query.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::bench {

struct ScopedWorkspace {
  std::string root;  // empty when the fixture could not be written
  std::string graph_path;
  std::string seed;  // the first function, whose blast radius reaches everything
  graph::EntityGraph graph;
  graph::query::BlastRadiusReport report;

  ScopedWorkspace() {
    auto dir = os::make_temp_dir("vellix-bench-");
    if (!dir) return;
    root = *dir;
    std::vector<std::string> functions;
    for (int file = 0; file < 10'000; ++file) {
      const std::string module = fmt::format("c{}::m{}", file / 100, file % 100);
      const std::string path = fmt::format("crates/c{}/src/m{}.rs", file / 100, file % 100);
      std::string text;
      for (int f = 0; f < 3; ++f) {
        text += fmt::format("pub fn f{}() {{\n    let value = {};\n    helper(value);\n}}\n", f, file * 3 + f);
        graph::model::Entity e;
        e.id = fmt::format("{}::f{}", module, f);
        e.kind = graph::model::EntityKind::Function;
        e.file_path = path;
        e.line = static_cast<uint64_t>(f * 4 + 1);
        e.end_line = e.line + 3;
        functions.push_back(e.id);
        (void)graph.add_node(std::move(e));
      }
      if (file % 10 == 0) {
        text += "#[test]\nfn t() {\n    f0();\n}\n";
        graph::model::Entity t;
        t.id = module + "::tests::t";
        t.kind = graph::model::EntityKind::TestFunction;
        t.file_path = path;
        t.line = 13;
        t.end_line = 16;
        (void)graph.add_node(std::move(t));
        (void)graph.add_relation({module + "::tests::t", module + "::f0", graph::model::RelationKind::Tests});
      }
      if (!os::write_atomic(root + "/" + path, text, {.create_parents = true}).ok()) {
        fail();
        return;
      }
    }
    for (size_t j = 1; j < functions.size(); ++j)
      (void)graph.add_relation({functions[j], functions[(j - 1) / 8], graph::model::RelationKind::Calls});
    seed = functions[0];
    report = graph::query::blast_radius_for_entity(graph, seed);
    graph_path = root + "/.vellix/graph.vx";
    if (!os::create_dirs(root + "/.vellix").ok() ||
        !vxb::write_graph_snapshot_artifact(graph_path, graph.to_snapshot()).ok())
      fail();
  }
  ~ScopedWorkspace() {
    if (!root.empty()) (void)os::remove_tree(root);
  }

 private:
  void fail() {
    (void)os::remove_tree(root);
    root.clear();
  }
};

inline const ScopedWorkspace& scoped_workspace() {
  static const ScopedWorkspace w;
  return w;
}

}  // namespace vellix::bench
