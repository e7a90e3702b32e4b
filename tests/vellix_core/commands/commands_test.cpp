// Shared command helpers: which graph file a --graph path means (default location, active
// snapshot, explicit paths), the loading error, entity-name resolution, the format check and
// the JSON text.
#include "vellix_core/commands/commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"
#include "vellix_core/store/writer.hpp"

namespace commands_test {

namespace cmd = vellix::commands;
namespace g = vellix::graph;
namespace os = vellix::os;
using vellix::testing::TempDir;

// Runs a test body with the current directory moved to `dir`, restoring it afterwards.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) {
    char buf[4096];
    if (getcwd(buf, sizeof buf) != nullptr) saved_ = buf;
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InDirectory() { EXPECT_EQ(chdir(saved_.c_str()), 0); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::string saved_;
};

// A graph artifact holding one entity, whose id tells the files apart.
void write_graph(const std::string& path, const std::string& marker) {
  g::EntityGraph graph;
  g::model::Entity e;
  e.id = marker;
  e.kind = g::model::EntityKind::Crate;
  e.file_path = "Cargo.toml";
  ASSERT_TRUE(graph.add_node(e).ok());
  ASSERT_TRUE(os::create_dirs(std::string(os::parent_path(path))).ok());
  ASSERT_TRUE(vellix::vxb::write_graph_snapshot_artifact(path, graph.to_snapshot()).ok());
}

void activate_snapshot(const std::string& workspace, const std::string& id, const std::string& marker) {
  write_graph(vellix::platform::writer::snapshot_dir(workspace, id) + "/graph.vx", marker);
  ASSERT_TRUE(vellix::platform::writer::write_current_pointer(workspace, id).ok());
}

std::string loaded_marker(const std::string& graph_path) {
  std::ostringstream err;
  auto loaded = cmd::load_graph_or_exit(graph_path, err);
  if (!loaded.ok()) return "error: " + err.str();
  return loaded.value().node_count() == 1 ? loaded.value().entity(0).id : "?";
}

TEST(LoadGraph, MissingGraphNamesTheResolvedPathAndReturnsFailure) {
  TempDir ws;
  const std::string expected_tail = ": No such file or directory\nRun `vellix rebuild` first to generate the graph.\n";
  {
    InDirectory cwd(ws.path());
    std::ostringstream err;
    auto loaded = cmd::load_graph_or_exit(".vellix/graph.vx", err);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), cmd::kExitFailure);
    EXPECT_EQ(err.str(), "Error loading graph from .vellix/graph.vx" + expected_tail);
  }
  std::ostringstream err;
  ASSERT_FALSE(cmd::load_graph_or_exit(ws / ".vellix/graph.vx", err).ok());
  EXPECT_EQ(err.str(), "Error loading graph from " + (ws / ".vellix/graph.vx") + expected_tail);

  // With an active snapshot the message names the snapshot's file, not the option.
  ASSERT_TRUE(os::create_dirs(vellix::platform::writer::snapshot_dir(ws.path(), "s1")).ok());
  ASSERT_TRUE(vellix::platform::writer::write_current_pointer(ws.path(), "s1").ok());
  std::ostringstream err2;
  ASSERT_FALSE(cmd::load_graph_or_exit(ws / ".vellix/graph.vx", err2).ok());
  EXPECT_EQ(err2.str(), "Error loading graph from " + (ws / ".vellix/snapshots/s1/graph.vx") + expected_tail);
}

TEST(LoadGraph, DefaultLocationFollowsTheActiveSnapshot) {
  TempDir ws;
  write_graph(ws / ".vellix/graph.vx", "plain-default");
  activate_snapshot(ws.path(), "s1", "snapshot");
  {
    InDirectory cwd(ws.path());
    // The bare default means the active snapshot even though .vellix/graph.vx exists.
    EXPECT_EQ(loaded_marker(".vellix/graph.vx"), "snapshot");
  }
  // The default spelled out with its directory is read when it exists ...
  EXPECT_EQ(loaded_marker(ws / ".vellix/graph.vx"), "plain-default");
  // ... and follows the snapshot when it does not.
  ASSERT_TRUE(os::remove_file(ws / ".vellix/graph.vx").ok());
  EXPECT_EQ(loaded_marker(ws / ".vellix/graph.vx"), "snapshot");
}

TEST(LoadGraph, ExplicitPathsAreReadAsGiven) {
  TempDir ws;
  activate_snapshot(ws.path(), "s1", "snapshot");
  write_graph(ws / "elsewhere/graph.vx", "explicit");
  write_graph(ws / "a/b/deep.vx", "deep");
  EXPECT_EQ(loaded_marker(ws / "elsewhere/graph.vx"), "explicit");
  // A missing explicit path is an error naming it, never a silent read of the snapshot.
  EXPECT_EQ(loaded_marker(ws / "elsewhere/missing.vx"),
            "error: Error loading graph from " + (ws / "elsewhere/missing.vx") +
                ": No such file or directory\nRun `vellix rebuild` first to generate the graph.\n");
  InDirectory cwd(ws.path());
  EXPECT_EQ(loaded_marker("elsewhere/graph.vx"), "explicit");
  EXPECT_EQ(loaded_marker("a/b/deep.vx"), "deep");  // relative to the current directory, once
  EXPECT_EQ(loaded_marker("graph.vx").rfind("error: Error loading graph from graph.vx: ", 0), 0u);
}

TEST(LoadGraph, DamagedArtifactIsAnError) {
  TempDir ws;
  ws.write("bad.vx", "not a container");
  std::ostringstream err;
  ASSERT_FALSE(cmd::load_graph_or_exit(ws / "bad.vx", err).ok());
  EXPECT_EQ(err.str().rfind("Error loading graph from " + (ws / "bad.vx") + ": ", 0), 0u);
  EXPECT_NE(err.str().find("\nRun `vellix rebuild` first to generate the graph.\n"), std::string::npos);
}

TEST(LoadGraphOrEmpty, FallsBackToAnEmptyGraphSilently) {
  TempDir ws;
  EXPECT_EQ(cmd::load_graph_or_empty(ws.path(), ".vellix/graph.vx").node_count(), 0u);
  ws.write("bad.vx", "garbage");
  EXPECT_EQ(cmd::load_graph_or_empty(ws.path(), "bad.vx").node_count(), 0u);

  // The relative default is joined to the workspace and follows its snapshot.
  activate_snapshot(ws.path(), "s1", "snapshot");
  auto from_snapshot = cmd::load_graph_or_empty(ws.path(), ".vellix/graph.vx");
  ASSERT_EQ(from_snapshot.node_count(), 1u);
  EXPECT_EQ(from_snapshot.entity(0).id, "snapshot");

  TempDir other;
  write_graph(other / "g/graph.vx", "elsewhere");
  auto explicit_file = cmd::load_graph_or_empty(ws.path(), other / "g/graph.vx");
  ASSERT_EQ(explicit_file.node_count(), 1u);
  EXPECT_EQ(explicit_file.entity(0).id, "elsewhere");
  // A missing explicit file is an empty graph, not the workspace's snapshot.
  EXPECT_EQ(cmd::load_graph_or_empty(ws.path(), other / "g/none.vx").node_count(), 0u);
}

g::EntityGraph graph_of(const std::vector<std::string>& ids) {
  g::EntityGraph graph;
  for (const auto& id : ids) {
    g::model::Entity e;
    e.id = id;
    e.kind = g::model::EntityKind::Trait;
    EXPECT_TRUE(graph.add_node(e).ok());
  }
  return graph;
}

TEST(ResolveEntityId, ExactIdThenSuffixCandidates) {
  const g::EntityGraph graph =
      graph_of({"zeta::store::Engine", "core::Engine", "app::Engine", "core", "x::core", "lib::StorageEngine"});
  struct Case {
    std::string name;
    std::optional<std::string> id;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"core", "core", ""},  // exact, although "x::core" ends with it
      {"store::Engine", "zeta::store::Engine", ""},
      {"StorageEngine", "lib::StorageEngine", ""},
      {"Engine", std::nullopt,
       "Ambiguous entity 'Engine'. Matches:\n  app::Engine\n  core::Engine\n  zeta::store::Engine\n"
       "Please use a more specific identifier.\n"},
      // Only whole trailing segments match: "ageEngine" is not a segment of any id.
      {"ageEngine", std::nullopt,
       "No entity found matching 'ageEngine'\nHint: use `vellix search ageEngine` to see entities of that name\n"},
      {"", std::nullopt, "No entity found matching ''\nHint: use `vellix search ''` to see entities of that name\n"},
      // The hint's command is one a shell runs as shown.
      {"GET /x; rm", std::nullopt,
       "No entity found matching 'GET /x; rm'\nHint: use `vellix search 'GET /x; rm'` to see entities of that name\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(cmd::resolve_entity_id(graph, c.name, err), c.id) << c.name;
    EXPECT_EQ(err.str(), c.err) << c.name;
  }
}

TEST(OutputFormat, OnlyTheExactWordsPass) {
  struct Case {
    std::string value;
    bool summary;
    int parsed;  // enum value, or -1 for the refusal
  };
  const std::vector<Case> cases = {
      {"text", false, 0},      {"json", false, 1},    {"JSON", false, -1}, {"", false, -1},
      {"markdown", false, -1}, {"markdown", true, 0}, {"md", true, 0},     {"json", true, 1},
      {"text", true, -1},      {"json ", true, -1},   {"MD", true, -1},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    int parsed = -1;
    int status = 0;
    if (c.summary) {
      auto r = cmd::parse_summary_format(c.value, err);
      r.ok() ? parsed = static_cast<int>(r.value()) : status = r.error();
    } else {
      auto r = cmd::parse_output_format(c.value, err);
      r.ok() ? parsed = static_cast<int>(r.value()) : status = r.error();
    }
    EXPECT_EQ(parsed, c.parsed) << c.value;
    if (c.parsed >= 0) {
      EXPECT_EQ(err.str(), "") << c.value;
    } else {
      EXPECT_EQ(status, cmd::kExitUsage) << c.value;
      const std::string what = c.summary ? "change-summary" : "output";
      EXPECT_EQ(err.str(), "Error: unknown " + what + " format `" + c.value +
                               "`\nValid formats: " + (c.summary ? "markdown" : "text") + ", json\n");
    }
  }
}

TEST(PrettyJson, LayoutWithoutTrailingLineBreak) {
  using vellix::json::Value;
  EXPECT_EQ(cmd::to_pretty_json(Value(vellix::json::Object{})), "{}");
  vellix::json::Object inner;
  inner.set("b", Value(true));
  vellix::json::Object outer;
  outer.set("z", Value(nullptr));
  outer.set("a", Value(std::move(inner)));
  EXPECT_EQ(cmd::to_pretty_json(Value(std::move(outer))), "{\n  \"z\": null,\n  \"a\": {\n    \"b\": true\n  }\n}");
}

}  // namespace commands_test
