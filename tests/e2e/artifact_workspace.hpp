// Fixture workspaces for end-to-end tests of the commands that read generated artifacts: a
// temporary, canonical workspace root and writers that store the artifacts the way a rebuild
// does, through the container writers (a graph of given entities, a DocTree from Markdown).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "doc_tree/doc_tree.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace vellix::testing {

class ArtifactWorkspace {
 public:
  ArtifactWorkspace() : root_(os::canonicalize(dir_.path()).value_or(dir_.path())) {}

  const std::string& root() const { return root_; }
  std::string operator/(std::string_view rel) const { return root_ + "/" + std::string(rel); }
  void write(std::string_view rel, std::string_view content) const { dir_.write(rel, content); }

  // The graph artifact at `rel` with the given entities and no relations.
  void write_graph(std::string_view rel, const std::vector<graph::model::Entity>& entities) const {
    graph::EntityGraph g;
    for (const auto& e : entities) ASSERT_TRUE(g.add_node(e).ok());
    ASSERT_TRUE(os::create_dirs(std::string(os::parent_path(*this / rel))).ok());
    ASSERT_TRUE(vxb::write_graph_snapshot_artifact(*this / rel, g.to_snapshot()).ok());
  }

  // The DocTree artifact at `rel`: the heading tree of `markdown`.
  void write_doc_tree(std::string_view rel, std::string_view markdown) const {
    auto doc = doc_tree::DocTreeDocument::from_markdown("guide", "Guide", "docs/guide.md", markdown, {});
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    ASSERT_TRUE(os::create_dirs(std::string(os::parent_path(*this / rel))).ok());
    ASSERT_TRUE(vxb::write_doc_tree_document_artifact(*this / rel, *doc).ok());
  }

  // `vellix {words}` run in the workspace root.
  ProgramRun run(const std::vector<std::string>& words) const { return run_vellix(words, root_); }

 private:
  TempDir dir_;
  std::string root_;
};

inline graph::model::Entity entity(std::string id, graph::EntityKind kind, std::string file, uint64_t line = 1) {
  graph::model::Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.file_path = std::move(file);
  e.line = line;
  return e;
}

}  // namespace vellix::testing
