// The built `vellix` program's `doc_tree` and `chunk-health` commands on DocTree artifacts written
// from Markdown: where the corpus is looked for, the order of the checks and their messages, the
// outline, search and node views in both formats, the fallback from the search index to the
// corpus search, and the strict verdict of the chunk report.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/artifact_workspace.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/search/build.hpp"

namespace doc_tree_e2e_test {

using vellix::testing::ArtifactWorkspace;
using vellix::testing::ProgramRun;

// Nine headings: pre-order position 7 is "Errors".
constexpr std::string_view kGuide =
    "# Guide\nWhat the guide covers, from setup to daily work.\n"
    "## Install\nInstall the quokka command with the package manager of your system.\n"
    "## Usage\nRun the quokka command inside a workspace directory.\n"
    "### Flags\nThe verbose flag prints every step as it happens.\n"
    "### Config\nSettings live in a file beside the workspace sources.\n"
    "## Troubleshooting\nWhen something fails, read the messages first.\n"
    "### Network\nProxies may block the first download of the index.\n"
    "### Errors\nEvery error names the file and the line it concerns.\n"
    "### Logs\nLogs rotate daily and keep one week of history.\n";

// Follows the absolute corpus path in the message for a missing corpus, whether the path is the
// default one or comes from --index.
const std::string kNotFoundTail = " -- run `vellix rebuild` first.\n";

// Counts matches that do not overlap, since each search resumes after the previous match: "aa"
// occurs twice in "aaaa". `what` must not be empty, because the position would then never advance
// and the loop would not end.
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// GoogleTest constructs a new fixture object for each test, so every test starts with its own
// workspace and no artifacts from another.
class DocTreeE2e : public ::testing::Test {
 protected:
  // Called by the tests that need it rather than in SetUp, because others depend on the default
  // corpus being absent, damaged or built from different text.
  void write_guide() const { ws_.write_doc_tree(".vellix/doc_tree.vx", kGuide); }
  ArtifactWorkspace ws_;
};

TEST_F(DocTreeE2e, ChecksComeBeforeTheCorpusIsLocated) {
  // Never rebuilt: the format, then the empty query, are reported before anything is looked for.
  ProgramRun r = ws_.run({"doc_tree", "search"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "doc_tree search: query is empty\n");

  // This command has two mistakes, no query and a bad format; only the format is reported, which
  // fixes the order of the two checks.
  r = ws_.run({"doc_tree", "search", "--format", "yaml"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: unknown output format `yaml`\nValid formats: text, json\n");

  // A missing corpus: status 1 before the node lookup.
  r = ws_.run({"doc_tree", "node", "nowhere"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "doc_tree: index not found at " + (ws_ / ".vellix/doc_tree.vx") + kNotFoundTail);
}

// Damaged artifacts everywhere would fail any command that read one: a bad format is reported
// first, with status 2.
TEST_F(DocTreeE2e, EveryCommandChecksItsFormatFirst) {
  for (const char* name : {"graph.vx", "doc_tree.vx", "search.vx", "feature-catalog.vx"})
    ws_.write(std::string(".vellix/") + name, "damaged");
  const std::vector<std::vector<std::string>> commands = {
      {"doc_tree", "outline"},  {"doc_tree", "search", "q"},
      {"doc_tree", "search"},   {"doc_tree", "node", "0001"},
      {"index-health"},         {"chunk-health", "--strict"},
      {"incremental-manifest"}, {"incremental-manifest", "--write"},
      {"partial-rebuild-plan"},
  };
  for (std::vector<std::string> words : commands) {
    // The words are a copy, so the list of commands is not changed. Appending first also makes
    // words[1] valid in the message below, even for one-word commands such as `index-health`.
    words.insert(words.end(), {"--format", "yaml"});
    const ProgramRun r = ws_.run(words);
    EXPECT_EQ(r.status, 2) << words[0] << " " << words[1];
    EXPECT_EQ(r.out, "") << words[0];
    EXPECT_EQ(r.err, "Error: unknown output format `yaml`\nValid formats: text, json\n") << words[0];
  }
  // `incremental-manifest --write` is among the commands above, so a refused format must also stop
  // it from writing.
  EXPECT_FALSE(vellix::os::exists(ws_ / ".vellix/incremental-manifest.vx"));
}

TEST_F(DocTreeE2e, UnreadableCorporaAreErrorsNotHangs) {
  // The file exists but cannot be decoded, so the message is an I/O error and not the hint to
  // rebuild that a missing file gets. The detail after the prefix is left open.
  ws_.write(".vellix/doc_tree.vx", "VXB1 but not a container");
  ProgramRun r = ws_.run({"doc_tree", "outline"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("doc_tree: I/O error: ", 0), 0u) << r.err;

  // A directory and a FIFO in the corpus's place: their metadata reads, their content is never
  // waited on.
  ASSERT_TRUE(vellix::os::create_dirs(ws_ / "dir.vx").ok());
  // Nothing ever opens the FIFO for writing, so a plain blocking open for reading would wait
  // forever.
  ASSERT_EQ(mkfifo((ws_ / "fifo.vx").c_str(), 0600), 0);
  for (std::string index : {"dir.vx", "fifo.vx"}) {
    // Goes through run_program rather than the workspace's run so that a timeout can be set: a
    // command that blocks on the FIFO fails the test after 20 seconds instead of stalling the
    // suite.
    const auto run = vellix::testing::run_program({VELLIX_BIN_PATH, "chunk-health", "--index", index}, "", ws_.root(),
                                                  {.timeout_seconds = 20});
    EXPECT_EQ(run.exit_code, 1) << index;
    EXPECT_EQ(run.err, "doc_tree: I/O error: not a regular file\n") << index;
  }
}

TEST_F(DocTreeE2e, OutlineWithAZeroLimitShowsOneNode) {
  write_guide();
  // A limit of 0 is raised to 1, so the root is still shown; the JSON form below reports the
  // raised value as max_items.
  ProgramRun text = ws_.run({"doc_tree", "outline", "--max-items", "0"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out.rfind("# Guide\n", 0), 0u) << text.out;
  // Each node line of the outline contains "- [" once, so counting that text counts the nodes.
  EXPECT_EQ(count(text.out, "- ["), 1u) << text.out;
  EXPECT_NE(text.out.find("] Guide (docs/guide.md:1-"), std::string::npos) << text.out;

  ProgramRun json = ws_.run({"doc_tree", "outline", "--max-items", "0", "--format", "json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_NE(json.out.find("\"max_items\": 1,"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"shown\": 1,"), std::string::npos) << json.out;
  EXPECT_EQ(count(json.out, "\"node_id\""), 1u) << json.out;
  EXPECT_EQ(json.out.substr(json.out.size() - 2), "}\n");

  ProgramRun all = ws_.run({"doc_tree", "outline", "--max-items", "100"});
  // The limit of 100 is above the nine headings, so all of them are listed.
  EXPECT_EQ(count(all.out, "- ["), 9u) << all.out;
  // Two spaces per level: Guide has none, Install has two, and Flags has four.
  EXPECT_NE(all.out.find("\n    - ["), std::string::npos) << "third-level nodes are indented twice: " << all.out;
}

TEST_F(DocTreeE2e, NodeByLegacyIdAndUnknownNodes) {
  write_guide();
  // A legacy id is the pre-order position counted from zero: Guide 0, Install 1, Usage 2, Flags 3,
  // Config 4, Troubleshooting 5, Network 6, Errors 7. The output shows the `node-` form of the id
  // even when the legacy form was asked for.
  ProgramRun r = ws_.run({"doc_tree", "node", "0007"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("] Errors\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.rfind("[node-", 0), 0u) << r.out;

  r = ws_.run({"doc_tree", "node", "0007", "--format", "json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\"title\": \"Errors\""), std::string::npos) << r.out;
  // The breadcrumb runs from the root down and includes the node itself; the sibling sections
  // Network and Logs do not appear.
  EXPECT_NE(r.out.find("\"breadcrumb\": [\n    \"Guide\",\n    \"Troubleshooting\",\n    \"Errors\"\n  ]"),
            std::string::npos)
      << r.out;

  // Has the form of a current id but matches no node. The corpus is present here, so the message
  // is about the node and not about the index.
  r = ws_.run({"doc_tree", "node", "node-0000000000000000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "doc_tree node: node `node-0000000000000000` not found\n");
}

TEST_F(DocTreeE2e, RelativeIndexIsJoinedToTheWorkspace) {
  ws_.write_doc_tree("corpora/guide.vx", kGuide);
  vellix::testing::TempDir elsewhere;
  // Runs from an unrelated directory, so the relative index can be found only through --workspace.
  // Position 0001 is Install, the first heading after the root.
  const ProgramRun r = vellix::testing::run_vellix(
      {"--workspace", ws_.root(), "doc_tree", "node", "0001", "--index", "corpora/guide.vx"}, elsewhere.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("] Install\n"), std::string::npos) << r.out;

  // The same relative path is not looked up in the current directory.
  elsewhere.write("only-here.vx", "");
  // An empty file of this name does exist in the current directory. If the lookup went there, the
  // failure would be about unreadable content and not about a missing index.
  const ProgramRun missing = vellix::testing::run_vellix(
      {"--workspace", ws_.root(), "doc_tree", "outline", "--index", "only-here.vx"}, elsewhere.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "doc_tree: index not found at " + (ws_ / "only-here.vx") + kNotFoundTail);
}

TEST_F(DocTreeE2e, SearchFallsBackToTheCorpus) {
  write_guide();
  // Present but unreadable, so the optimized search has something to try and fail on.
  ws_.write(".vellix/search.vx", "not a search index");

  // Without --index the broken index is tried, reported, and the corpus answers.
  ProgramRun r = ws_.run({"doc_tree", "search", "quokka", "command"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("doc_tree search: warning: optimized search failed: ", 0), 0u) << r.err;
  // A single newline means the warning takes one line and nothing else is printed to standard
  // error.
  EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
  // The two query words are joined with a space in the heading. The two hits match the guide,
  // where only the Install and Usage sections mention the quokka command.
  EXPECT_EQ(r.out.rfind("# 2 DocTree hit(s) for: quokka command\n1. [node-", 0), 0u) << r.out;

  // With --index the search index is never opened.
  r = ws_.run({"doc_tree", "search", "quokka", "--index", ".vellix/doc_tree.vx", "--format", "json"});
  EXPECT_EQ(r.status, 0);
  // The broken search index is still in place and would cause a warning if it were opened, so an
  // empty standard error proves that it was not.
  EXPECT_EQ(r.err, "");
  // Stops before the score so that the test does not depend on the ranking's exact numbers.
  EXPECT_EQ(r.out.rfind("{\n  \"query\": \"quokka\",\n  \"hits\": [\n    {\n      \"score\": ", 0), 0u) << r.out;

  // Nothing matches: no error, only the count line (text) or an empty list (JSON).
  r = ws_.run({"doc_tree", "search", "zzzz", "--index", ".vellix/doc_tree.vx"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "# 0 DocTree hit(s) for: zzzz\n");
  r = ws_.run({"doc_tree", "search", "zzzz", "--index", ".vellix/doc_tree.vx", "--format", "json"});
  EXPECT_EQ(r.out, "{\n  \"query\": \"zzzz\",\n  \"hits\": []\n}\n");
}

TEST_F(DocTreeE2e, AnEmptyIndexResultFallsBackSilently) {
  write_guide();
  const vellix::graph::EntityGraph empty_graph;
  // A document with no nodes, paired with an empty graph, gives a search index that is valid but
  // can match nothing. That separates this case from the broken index above, where a warning is
  // expected.
  const auto empty_doc =
      vellix::doc_tree::DocTreeDocument::make("e", "E", vellix::doc_tree::DocTreeCorpusKind::Code, {});
  ASSERT_TRUE(vellix::search::build_search_index(empty_graph, ws_ / ".vellix/search.vx", empty_doc).ok());
  const ProgramRun r = ws_.run({"doc_tree", "search", "quokka"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The same two sections as in the fallback after a failure; here the zero hits of the index
  // trigger the corpus search.
  EXPECT_EQ(r.out.rfind("# 2 DocTree hit(s) for: quokka\n1. [node-", 0), 0u) << r.out;
}

// ---- chunk-health ----

TEST_F(DocTreeE2e, ChunkHealthStrictFailsOnAnOversizedChunk) {
  std::string big = "# Big\n";
  // The text has one heading, so all of it belongs to one section. The line number keeps the lines
  // distinct. The loop ends after 170 lines at 7036 bytes, the first size not below 7000.
  for (int i = 0; big.size() < 7000; ++i) big += "Line " + std::to_string(i) + " of a long section about parsing.\n";
  ws_.write_doc_tree(".vellix/doc_tree.vx", big);
  const ProgramRun plain = ws_.run({"chunk-health"});
  const ProgramRun strict = ws_.run({"chunk-health", "--strict"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.err, "");
  // --strict changes only the exit status; the report is the same and the finding goes to standard
  // output in both runs.
  EXPECT_EQ(strict.out, plain.out);
  EXPECT_NE(plain.out.find("- [high] oversized_chunk docs/guide.md observed="), std::string::npos) << plain.out;
}

TEST_F(DocTreeE2e, ChunkHealthStrictPassesACleanCorpus) {
  write_guide();
  const ProgramRun plain = ws_.run({"chunk-health"});
  const ProgramRun strict = ws_.run({"chunk-health", "--strict"});
  EXPECT_EQ(strict.status, 0) << strict.out;
  EXPECT_EQ(strict.out, plain.out);
  // Nine chunks for nine headings, all from the one Markdown source. The score of 100 is above the
  // threshold of 90, so the strict run passes too.
  EXPECT_EQ(
      plain.out.rfind("Chunk Health\n============\nscore: 100 / 100 (threshold 90)\nchunks: 9 across 1 files\n", 0), 0u)
      << plain.out;
  EXPECT_NE(plain.out.find("\nduplicate_text_ratio: 0.000\n"), std::string::npos) << plain.out;
  // "findings: none" and its newline are 15 characters, so this line must be the last one of the
  // report.
  EXPECT_EQ(plain.out.substr(plain.out.size() - 15), "findings: none\n");

  const ProgramRun json = ws_.run({"chunk-health", "--format", "json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(
      json.out.rfind("{\n  \"schema_version\": 1,\n  \"score\": 100,\n  \"threshold\": 90,\n  \"passed\": true,", 0),
      0u)
      << json.out;

  // Status 1 is also what a failed strict verdict gives, so the empty report and the message on
  // standard error are what identify a missing corpus.
  ProgramRun missing = ws_.run({"chunk-health", "--index", "nope.vx", "--strict"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "doc_tree: index not found at " + (ws_ / "nope.vx") + kNotFoundTail);
}

}  // namespace doc_tree_e2e_test
