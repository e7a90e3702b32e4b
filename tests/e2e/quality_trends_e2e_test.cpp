// The built `vellix` program's `quality-trends` command on small graph files: exact text, the
// JSON form, the option errors and their order, and the exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/graph/graph.hpp"
#include "vellix_core/store/vxb_artifacts.hpp"

namespace quality_trends_e2e_test {

namespace g = vellix::graph;
using vellix::testing::ProgramRun;
using vellix::testing::TempDir;

// Stores a hand-made graph through the library instead of running a rebuild, so a test knows
// exactly which entities the command sees and can compare whole reports. A test that writes no
// graph gets the loading error.
class QualityTrendsE2e : public ::testing::Test {
 protected:
  // Takes its value from `dir_`, which therefore has to stay declared before `root_`.
  QualityTrendsE2e() : root_(vellix::os::canonicalize(dir_.path()).value_or(dir_.path())) {}

  // Writes .vellix/graph.vx with the given entities and no relations.
  void write_graph(const std::vector<g::model::Entity>& entities) const {
    // Adds the entities, creates the state directory, which a fresh temporary directory lacks, and
    // then stores the snapshot. Leaving out relations is what produces findings: nothing links an
    // endpoint to a handler or a document to a target.
    g::EntityGraph graph;
    for (const auto& e : entities) ASSERT_TRUE(graph.add_node(e).ok());
    ASSERT_TRUE(vellix::os::create_dirs(root_ + "/.vellix").ok());
    ASSERT_TRUE(vellix::vxb::write_graph_snapshot_artifact(root_ + "/.vellix/graph.vx", graph.to_snapshot()).ok());
  }
  // Two unlinked entities give three findings. The endpoint has no handler (high) and no
  // documentation (medium), and the document has no target, which shows up only when the severity
  // is lowered to `low`.
  void write_fixture() const {
    write_graph({entity("api::get", g::EntityKind::ApiEndpoint, "crates/api/src/lib.rs", 4),
                 entity("docs::a", g::EntityKind::DesignDoc, "docs/a.md", 1)});
  }
  // Sets the four fields these tests rely on and leaves the others at their defaults. The id,
  // kind, file and line reappear in the report as `[ApiEndpoint] api::get
  // (crates/api/src/lib.rs:4)`.
  static g::model::Entity entity(std::string id, g::EntityKind kind, std::string file, uint64_t line) {
    g::model::Entity e;
    e.id = std::move(id);
    e.kind = kind;
    e.file_path = std::move(file);
    e.line = line;
    return e;
  }
  // Takes the words by value because it puts the command name in front of them; `run({})` is the
  // command without options.
  ProgramRun run(std::vector<std::string> words) const {
    words.insert(words.begin(), "quality-trends");
    return vellix::testing::run_vellix(words, root_);
  }

  TempDir dir_;
  std::string root_;
};

// A `std::string` rather than a literal, so that `kHeader + "..."` concatenates; the adjacent
// literals after the plus are joined first.
const std::string kHeader = "Vellix Quality Trends\n=======================\n";

TEST_F(QualityTrendsE2e, TextReportAtTheDefaultSeverity) {
  write_fixture();
  const ProgramRun r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Compares the whole output, including the blank line that closes the last section. Two of the
  // three findings reach the default `medium`, so the document's finding is missing here.
  EXPECT_EQ(r.out, kHeader +
                       "Minimum severity: medium\n"
                       "Non-blocking: true\n"
                       "Total findings: 2\n"
                       "Strict findings: 1\n"
                       "Severity: high: 1, medium: 1\n"
                       "Action areas: docs: 1, product_api: 1\n"
                       "Recommendation: Investigate high-confidence high-severity findings first, then work down "
                       "the largest action areas.\n"
                       "\n"
                       "endpoint_without_handler (showing 1/1 examples):\n"
                       "  action areas: product_api: 1\n"
                       "  - [high high product_api] [ApiEndpoint] api::get (crates/api/src/lib.rs:4)\n"
                       "\n"
                       "interface_without_docs (showing 1/1 examples):\n"
                       "  action areas: docs: 1\n"
                       "  - [medium medium docs] [ApiEndpoint] api::get (crates/api/src/lib.rs:4)\n"
                       "\n");
  // Lowering the severity adds the document's finding: 2 + 1 = 3. A maximum of 0 does not hide the
  // examples, as the section still shows 1 of 1.
  const ProgramRun low = run({"--severity", "low", "--max-items", "0"});
  EXPECT_EQ(low.status, 0);
  EXPECT_NE(low.out.find("doc_without_target (showing 1/1 examples):\n"), std::string::npos) << low.out;
  EXPECT_NE(low.out.find("Total findings: 3\n"), std::string::npos);
}

TEST_F(QualityTrendsE2e, JsonReport) {
  write_fixture();
  // Names the default graph file explicitly, so the counts must equal those of the text report.
  const ProgramRun r = run({"--format", "json", "--graph", root_ + "/.vellix/graph.vx"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("{\n  \"min_severity\": \"medium\",\n  \"non_blocking\": true,\n  \"total_findings\": 2,\n"
                        "  \"strict_findings\": 1,\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\"examples\": [\n"), std::string::npos);
  // The last three characters are a newline, the closing brace and a final newline.
  EXPECT_EQ(r.out.substr(r.out.size() - 3), "\n}\n");
}

// A stored graph without entities is a valid input with status 0, unlike a missing graph file,
// which is an error.
TEST_F(QualityTrendsE2e, EmptyGraphIsOk) {
  write_graph({});
  const ProgramRun r = run({"--severity", "low"});
  EXPECT_EQ(r.status, 0);
  // With no findings the `Severity` and `Action areas` lines are left out. The recommendation
  // still speaks of medium or higher although `low` was asked for.
  EXPECT_EQ(r.out, kHeader +
                       "Minimum severity: low\nNon-blocking: true\nTotal findings: 0\nStrict findings: 0\n"
                       "Recommendation: No medium-or-higher missing-link trends detected.\n\n"
                       "OK: no quality trend findings at this severity.\n");
}

TEST_F(QualityTrendsE2e, OptionAndLoadingErrors) {
  // The format is checked first, before the severity and before any graph is read.
  ProgramRun r = run({"--format", "yaml", "--severity", "HIGH"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: unknown output format `yaml`\nValid formats: text, json\n");

  // No graph exists in this test, so status 2 instead of 1 proves that the severity is checked
  // before loading. Uppercase `HIGH` is refused, so the names are case-sensitive.
  r = run({"--severity", "HIGH"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quality-trends: unknown severity `HIGH`\nValid severities: low, medium, high\n");

  // With valid options the missing graph is finally reached: status 1 for loading, against 2 for
  // the option errors.
  r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Error loading graph from "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nRun `vellix rebuild` first to generate the graph.\n"), std::string::npos) << r.err;
}

}  // namespace quality_trends_e2e_test
