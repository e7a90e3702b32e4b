// The built `vellix` program's artifact commands: `inspect` of containers good, damaged and
// foreign; `index-check` with and without `--strict`; `artifact-repair` as text and JSON, and the
// format check that comes before anything is read or deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/artifacts/vxb.hpp"
#include "vellix_core/checks/artifact_repair.hpp"
#include "vellix_core/checks/index_check.hpp"
#include "vellix_core/checks/index_check_fixture.hpp"

namespace artifact_commands_e2e_test {

namespace os = vellix::os;
namespace vxb = vellix::vxb;
using vellix::index_check::testing::Workspace;
using vellix::testing::ProgramRun;
using vellix::testing::run_vellix;
using vellix::testing::TempDir;

// Encodes the JSON text as one container of the given kind with schema version 1. Both `value()`
// calls expect success, so the text passed in has to be valid JSON. Being a plain byte string, the
// result can be joined to another container or damaged before it is written.
std::string container(vxb::ArtifactKind kind, std::string_view json_text) {
  return vxb::encode_json_value_container(kind, 1, vellix::json::parse(json_text).value()).value();
}

// Builds the expected `head` object as text, with the trailing comma because `body` follows it.
// The two booleans are derived from `flags`: bit 0 gives `compressed` and bit 2 gives
// `raw_payload`, so 5 makes both true and 1 makes only `compressed` true. `total` is the size of
// the whole file, which exceeds one container when several are appended.
std::string head_json(std::string_view kind, unsigned schema, unsigned flags, size_t payload_len, size_t total) {
  return "  \"head\": {\n    \"format_version\": 1,\n    \"artifact_kind\": \"" + std::string(kind) +
         "\",\n    \"schema_version\": " + std::to_string(schema) + ",\n    \"flags\": " + std::to_string(flags) +
         ",\n    \"compressed\": " + ((flags & 1) ? "true" : "false") +
         ",\n    \"raw_payload\": " + ((flags & 4) ? "true" : "false") +
         ",\n    \"payload_len\": " + std::to_string(payload_len) + ",\n    \"total_len\": " + std::to_string(total) +
         "\n  },\n";
}

// Each case runs the program on one file prepared here and compares stdout, stderr and exit status
// exactly. Refusals print nothing to stdout and exit with 1.
TEST(InspectE2e, ContainersGoodDamagedAndForeign) {
  TempDir dir;
  dir.write("notes.txt", "plain text, certainly not a container\n");
  ASSERT_TRUE(
      vxb::write_raw_artifact_file(dir / "search.vx", vxb::ArtifactKind::Search, 4, std::string(1000, 'q')).ok());
  // Kept apart from the file because its size is needed later: `payload_len` describes this
  // container alone, while `total_len` covers both. The expected total of twice this size relies
  // on `{"n": 1}` and `{"n": 2}` encoding to the same length.
  const std::string first = container(vxb::ArtifactKind::TrendRecord, R"({"n": 1})");
  dir.write("trends.log", first + container(vxb::ArtifactKind::TrendRecord, R"({"n": 2})"));
  std::string broken = container(vxb::ArtifactKind::Graph, R"({"k": "v"})");
  // XOR with a nonzero value is certain to change the byte. Only the last byte of the file is
  // touched, so the payload still decodes to `{"k": "v"}`.
  broken.back() = static_cast<char>(broken.back() ^ 0x5A);
  dir.write("broken.vx", broken);
  // Mixes empty and filled arrays and objects, a string with an escaped newline, a null and a
  // fraction, the places where indentation and escaping could differ between two printers.
  const std::string nested =
      container(vxb::ArtifactKind::DocTree, R"({"a": [1, {"b": "x\ny", "c": []}, {}], "d": {"e": [true, null, 1.5]}})");
  dir.write("nested.vx", nested);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The command has to reject it by file type, or the run would hang.
  ASSERT_EQ(::mkfifo((dir / "pipe.vx").c_str(), 0600), 0);
  dir.write("huge.vx", "");
  // The shift is done in `off_t` because 4 << 30 does not fit a 32-bit int. It gives 4294967296,
  // the size quoted in the expected error. `truncate` does not create files, hence the empty write
  // before it.
  ASSERT_EQ(::truncate((dir / "huge.vx").c_str(), off_t{4} << 30), 0);  // sparse: no disk used
  // Computed from the library's own constants, so the expected message follows a change of the
  // limit: the largest decoded size plus one header and one trailer.
  const std::string read_cap = std::to_string(vxb::largest_max_decoded_bytes() + vxb::kHeaderLen + vxb::kTrailerLen);

  // Measured from the written file, since the compressed length of the 1000 bytes is not known in
  // advance. Taking off the 51 bytes that surround the payload gives `payload_len`.
  const size_t search_size = os::stat(dir / "search.vx").value().size;
  struct Case {
    std::vector<std::string> argv;
    std::string out;
    std::string err;
    int status;
  };
  const std::vector<Case> cases = {
      {{"inspect", "notes.txt"},
       "",
       "Error: cannot decode notes.txt as a VXB1 artifact: not a vellix binary container (bad magic)\n",
       1},
      {{"inspect", "nope.vx"}, "", "Error: cannot decode nope.vx as a VXB1 artifact: No such file or directory\n", 1},
      {{"inspect", "pipe.vx"}, "", "Error: cannot decode pipe.vx as a VXB1 artifact: not a regular file\n", 1},
      // Refused by its size before anything is read.
      {{"inspect", "huge.vx"},
       "",
       "Error: cannot decode huge.vx as a VXB1 artifact: file is 4294967296 bytes, above the " + read_cap +
           " byte limit\n",
       1},
      // A raw payload shows its length, not its bytes.
      {{"inspect", "search.vx"},
       "{\n" + head_json("search", 4, 5, search_size - 51, search_size) +
           "  \"body\": {\n    \"raw\": true,\n    \"decoded_len\": 1000\n  }\n}\n",
       "",
       0},
      // Only the first of several appended containers is decoded.
      {{"inspect", "trends.log"},
       "{\n" + head_json("trend_record", 1, 1, first.size() - 51, first.size() * 2) +
           "  \"body\": {\n    \"n\": 1\n  }\n}\n",
       "",
       0},
      // The checksum is not compared.
      {{"inspect", "broken.vx"},
       "{\n" + head_json("graph", 1, 1, broken.size() - 51, broken.size()) +
           "  \"body\": {\n    \"k\": \"v\"\n  }\n}\n",
       "",
       0},
      // Printing straight from the payload gives the text of the whole value tree.
      {{"inspect", "nested.vx"}, vellix::json::to_pretty(vxb::inspect_artifact_bytes(nested).value()) + "\n", "", 0},
  };
  for (const Case& c : cases) {
    // The working directory is the temporary one, so the cases can use bare file names and the
    // errors repeat them as given. The timeout turns a blocked read of the pipe into a failure.
    const vellix::testing::ProgramResult r = vellix::testing::run_program(
        [&] {
          std::vector<std::string> argv = {VELLIX_BIN_PATH};
          argv.insert(argv.end(), c.argv.begin(), c.argv.end());
          return argv;
        }(),
        "", dir.path(), {.timeout_seconds = 20});
    EXPECT_EQ(r.out, c.out) << c.argv[1];
    EXPECT_EQ(r.err, c.err) << c.argv[1];
    EXPECT_EQ(r.exit_code, c.status) << c.argv[1];
  }
}

// Covers how findings, `--strict` and a bad format map to exit status: 0 without `--strict` even
// with high findings, 1 with it, and 2 for an unknown format although `--strict` is also given.
TEST(IndexCheckE2e, StatusTextAndJson) {
  TempDir empty;
  ProgramRun r = run_vellix({"index-check"}, empty.path());
  EXPECT_EQ(r.status, 0) << r.err;  // high findings, but not strict
  // `rfind` with position 0 can match only at the start, so this is a prefix test. The rest of the
  // report is left open.
  EXPECT_EQ(r.out.rfind("Index Check\n===========\nclean: false\ngraph: 0 nodes, 0 edges\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nfindings:\n- [high] graph_load: failed to read graph "), std::string::npos) << r.out;
  r = run_vellix({"index-check", "--strict"}, empty.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  r = run_vellix({"index-check", "--format", "yaml", "--strict"}, empty.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: unknown output format `yaml`\nValid formats: text, json\n");

  Workspace clean;
  clean.write_all();
  // The first element spells out its type because the loop's list type is deduced from it; the
  // second, a bare braced list, could not supply it.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"index-check", "--strict"}, {"index-check", "--format", "text"}}) {
    r = run_vellix(words, clean.root());
    EXPECT_EQ(r.status, 0) << words[1];
    EXPECT_EQ(r.out,
              "Index Check\n===========\nclean: true\ngraph: 2 nodes, 0 edges\ndoc_tree: 2 nodes\n"
              "search: 2 records, 2 DocTree refs, 0 unresolved\ncache inputs: 2\nfindings: none\n");
  }
  const std::string root = os::canonicalize(clean.root()).value();
  r = run_vellix({"index-check", "--format", "json"}, clean.root());
  EXPECT_EQ(r.status, 0);
  // The expected JSON comes from running the same check in this process, so this compares the
  // command's output with the library's report, plus the final newline, and not with fixed text.
  EXPECT_EQ(
      r.out,
      vellix::index_check::write_index_check_report_json(vellix::index_check::run_index_check(root, false)) + "\n");

  // A finding that names a node carries it after the message.
  Workspace linked;
  vellix::doc_tree::IndexNode n =
      vellix::index_check::testing::doc_node("n3", vellix::doc_tree::DocTreeCorpusKind::Code, std::nullopt);
  vellix::doc_tree::DocTreeLink link = vellix::doc_tree::DocTreeLink::make("child", "x");
  // No node `n9` is added, so the link from `n3` dangles. The finding names the missing target in
  // its message and the node holding the link in parentheses.
  link.target_node_id = "n9";
  n.links = {link};
  // The node has to be in the document before `write_all`, which puts the workspace on disk for
  // the program to read.
  linked.doc.structure.push_back(std::move(n));
  linked.write_all();
  r = run_vellix({"index-check"}, linked.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\n- [high] link_target: target_node_id `n9` does not resolve (n3)\n"), std::string::npos)
      << r.out;
}

// The runs share one workspace and their order matters: the bad format and the dry run must both
// leave the corrupt file in place, so that the last run still has something to delete.
TEST(ArtifactRepairE2e, FormatFirstThenTextAndJson) {
  Workspace w;
  w.write_all();
  // Written after `write_all`, which would otherwise replace the damaged file with a good one.
  w.write(".vellix/doc_tree.vx", "plain text, certainly not an artifact\n");
  // The report prints absolute paths with symbolic links resolved, so the expected text needs the
  // canonical root; the temporary directory's own path may go through a link.
  const std::string root = os::canonicalize(w.root()).value();

  ProgramRun r = run_vellix({"artifact-repair", "--format", "yaml"}, w.root());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: unknown output format `yaml`\nValid formats: text, json\n");
  EXPECT_TRUE(os::exists(w.path(".vellix/doc_tree.vx")));

  r = run_vellix({"artifact-repair", "--dry-run"}, w.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Artifact Repair\n===============\ndry_run: true\n"
            "- graph: status=ok action=none path=" +
                root +
                "/.vellix/graph.vx reason=artifact is readable\n"
                "- doc_tree: status=corrupt action=would_delete path=" +
                root +
                "/.vellix/doc_tree.vx reason=not a vellix binary container (bad magic)\n"
                "- feature_catalog: status=ok action=none path=" +
                root +
                "/.vellix/feature-catalog.vx reason=artifact is readable\n"
                "- doc_tree-cache: status=ok action=none path=" +
                root +
                "/.vellix/doc_tree-cache.vx reason=artifact is readable\n"
                "- search: status=ok action=none path=" +
                root + "/.vellix/search.vx reason=artifact is readable\n");
  EXPECT_TRUE(os::exists(w.path(".vellix/doc_tree.vx")));

  r = run_vellix({"artifact-repair", "--format", "json"}, w.root());
  EXPECT_EQ(r.status, 0);
  vellix::artifact_repair::ArtifactRepairReport expected;
  // The same five rows in the same order as the dry run. Only the `doc_tree` action differs,
  // `deleted` in place of `would_delete`; its status stays `corrupt`, as found before the
  // deletion.
  expected.actions = {
      {"graph", root + "/.vellix/graph.vx", "ok", "none", "artifact is readable"},
      {"doc_tree", root + "/.vellix/doc_tree.vx", "corrupt", "deleted", "not a vellix binary container (bad magic)"},
      {"feature_catalog", root + "/.vellix/feature-catalog.vx", "ok", "none", "artifact is readable"},
      {"doc_tree-cache", root + "/.vellix/doc_tree-cache.vx", "ok", "none", "artifact is readable"},
      {"search", root + "/.vellix/search.vx", "ok", "none", "artifact is readable"},
  };
  expected.repaired = true;
  EXPECT_EQ(r.out, vellix::artifact_repair::write_repair_report_json(expected) + "\n");
  // Checks the disk as well as the report, since the JSON alone would not show that the file is
  // gone.
  EXPECT_FALSE(os::exists(w.path(".vellix/doc_tree.vx")));
}

}  // namespace artifact_commands_e2e_test
