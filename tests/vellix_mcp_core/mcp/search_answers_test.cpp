// The search and context-pack routes' answers are the same bytes whether or not the `vellix` child
// is told that its standard error is read only when it fails. Two copies of the built server
// answer one table of calls: beside one, `vellix` is a script that runs the built program with the
// bridge's environment unchanged; beside the other, the same script first removes
// BRIDGE_STDERR_ON_FAILURE_ENV, so that child writes every warning as a shell run does. The
// workspaces are stale (a file added after the rebuild), so each failure text carries the
// stale-data warning that a child told only to fail quietly must still write.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"
#include "vellix_core/commands/graph_output.hpp"
#include "vellix_core/store/artifact_paths.hpp"

namespace vellix::mcp {
namespace {

using vellix::testing::TempDir;

// A copy of the built server with a `vellix` script beside it that runs the built program.
struct Server {
  TempDir dir;
  explicit Server(bool child_writes_every_warning) {
    std::error_code ec;
    std::filesystem::create_directories(dir / "bin", ec);
    // A hard link keeps the suite from copying the server; a server found through a symbolic link
    // would look for `vellix` beside the original.
    std::filesystem::create_hard_link(VELLIX_MCP_BIN_PATH, dir / "bin/vellix-mcp", ec);
    if (ec) std::filesystem::copy_file(VELLIX_MCP_BIN_PATH, dir / "bin/vellix-mcp", ec);
    EXPECT_FALSE(ec) << ec.message();
    const std::string unset =
        child_writes_every_warning ? fmt::format("unset {}\n", commands::BRIDGE_STDERR_ON_FAILURE_ENV) : "";
    dir.write("bin/vellix", fmt::format("#!/bin/sh\n{}exec '{}' \"$@\"\n", unset, VELLIX_BIN_PATH));
    EXPECT_EQ(::chmod((dir / "bin/vellix").c_str(), 0755), 0);
  }
  // The response lines to one tools/call per argument object, in one session run in `workspace`.
  std::string answers(const std::string& workspace, const std::vector<std::string>& calls) const {
    std::string input;
    for (std::size_t i = 0; i < calls.size(); ++i)
      input += fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"vellix_context",)"
                           R"("arguments":{}}}}})"
                           "\n",
                           i + 1, calls[i]);
    const testing::ProgramResult run = testing::run_program({dir / "bin/vellix-mcp"}, input, workspace);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  }
};

// A workspace rebuilt from `files`, with a source file added afterwards so that it is stale.
struct StaleWorkspace {
  TempDir dir;
  explicit StaleWorkspace(const std::vector<std::pair<std::string, std::string>>& files, bool rebuilt = true) {
    for (const auto& [rel, content] : files) dir.write(rel, content);
    if (rebuilt) {
      const testing::ProgramRun rebuild = testing::run_vellix({"--workspace", dir.path(), "rebuild"}, dir.path());
      EXPECT_EQ(rebuild.status, 0) << rebuild.err;
    }
    dir.write("crates/ledger/src/added.rs", "pub fn added_after_the_rebuild() {}\n");
  }
};

const std::vector<std::pair<std::string, std::string>> kLedger = {
    {"Cargo.toml", "[workspace]\nmembers = [\"crates/ledger\"]\n"},
    {"crates/ledger/Cargo.toml", "[package]\nname = \"ledger\"\nversion = \"0.1.0\"\n"},
    {"crates/ledger/src/lib.rs",
     "//! Balances of accounts.\n\n/// One account and its balance in cents.\npub struct Account {\n    pub cents: "
     "i64,\n}\n\n"
     "/// Moves cents from one account to another.\npub fn transfer(from: &mut Account, to: &mut Account, cents: "
     "i64) {\n    from.cents -= cents;\n    to.cents += cents;\n}\n\n#[cfg(test)]\nmod tests {\n    #[test]\n    fn "
     "transfer_moves_the_balance() {}\n}\n"},
    {"docs/ledger.md", "# Ledger\n\nA transfer moves cents between accounts.\n\n```rust\ntransfer(a, b, 1);\n```\n"},
};

void expect_same_answers(const std::string& workspace, const std::vector<std::string>& calls) {
  const Server every_warning(true), quiet_success(false);
  const std::string before = every_warning.answers(workspace, calls);
  const std::string now = quiet_success.answers(workspace, calls);
  EXPECT_EQ(now, before);
  // Every call was answered, each on its own line.
  EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), std::ptrdiff_t(calls.size())) << now;
}

constexpr std::string_view kStaleWarning = "warning: vellix data may be stale";

TEST(SearchAnswers, SuccessesAndFailuresAreTheSameBytes) {
  const StaleWorkspace ws(kLedger);
  const std::vector<std::string> calls = {
      R"({"action":"search","query":"transfer"})",
      R"({"action":"search","query":"\"moves cents\""})",
      R"({"action":"search","query":"transfer account","kind":"Function"})",
      R"({"action":"search","query":"account balance","path":"crates/ledger","limit":1})",
      R"({"action":"search","query":"transfer","limit":0})",
      R"({"action":"search","query":"transfer","intent":"tests"})",
      R"({"action":"search","query":"transfer","chunk_role":"markdown_section","doc_has_code":"true"})",
      R"({"action":"search","query":"transfer","format":"text"})",
      R"({"action":"search","query":"zzqqx nowhere"})",
      R"({"action":"search","query":""})",
      R"({"action":"search","query":"--workspace"})",
      R"({"action":"search","query":"transfer","intent":"bogus"})",
      R"({"action":"search"})",
  };
  expect_same_answers(ws.dir.path(), calls);
  // The failure text of the unknown intent carries the warning, ahead of the usage error.
  const std::string answers = Server(false).answers(ws.dir.path(), {calls[11]});
  const std::size_t warning = answers.find(kStaleWarning);
  EXPECT_NE(warning, std::string::npos) << answers;
  EXPECT_LT(warning, answers.find("search: unknown intent")) << answers;
}

TEST(SearchAnswers, MissingAndDamagedIndexesAreTheSameBytes) {
  const std::vector<std::string> calls = {R"({"action":"search","query":"transfer"})",
                                          R"({"action":"search","query":"zzqqx nowhere"})"};
  {
    const StaleWorkspace never_rebuilt(kLedger, false);
    expect_same_answers(never_rebuilt.dir.path(), calls);
    EXPECT_NE(Server(false).answers(never_rebuilt.dir.path(), calls).find("index not found at"), std::string::npos);
  }
  const StaleWorkspace damaged(kLedger);
  const std::string index = artifact_paths::resolve_artifact_path(os::canonicalize(damaged.dir.path()).value_or(""),
                                                                  artifact_paths::ArtifactFile::Search);
  auto bytes = os::read_file(index, std::size_t(1) << 26);
  ASSERT_TRUE(bytes.ok()) << index;
  std::string cut = bytes->substr(0, bytes->size() / 2);
  ASSERT_TRUE(os::write_atomic(index, cut).ok());
  expect_same_answers(damaged.dir.path(), calls);
  const std::string answers = Server(false).answers(damaged.dir.path(), calls);
  EXPECT_NE(answers.find("\"isError\":true"), std::string::npos) << answers;
  EXPECT_NE(answers.find(kStaleWarning), std::string::npos) << answers;
}

// The server asks its child for a context pack's JSON form whatever the call's format, and that
// form embeds the staleness record: the record is part of every answer, with the bridge's word
// about standard error or without it. The ignore file holds a rule that does not parse, so that
// the staleness check itself warns on standard error, which a failure text carries.
TEST(ContextPackAnswers, SuccessesAndFailuresAreTheSameBytes) {
  std::vector<std::pair<std::string, std::string>> files = kLedger;
  files.emplace_back(".vellixignore", "[\n");
  const StaleWorkspace ws(files);
  const std::vector<std::string> calls = {
      R"({"action":"context_pack","query":"transfer"})",
      R"({"action":"context_pack","query":"transfer","format":"json"})",
      R"({"action":"context_pack","entity":"ledger::transfer","max_items":2})",
      R"({"action":"context_pack","file":"crates/ledger/src/lib.rs","format":"text"})",
      R"({"action":"context_pack","file":"crates/ledger/src/nowhere.rs"})",
      R"({"action":"context_pack","entity":"nothing::at_all"})",
      R"({"action":"context_pack","query":"transfer","intent":"bogus"})",
      R"({"action":"context_pack"})",
  };
  expect_same_answers(ws.dir.path(), calls);
  // The file added after the rebuild is in the record of an answer to a call in either form.
  for (const std::size_t call : {std::size_t{0}, std::size_t{1}}) {
    const std::string answer = Server(false).answers(ws.dir.path(), {calls[call]});
    EXPECT_NE(answer.find("crates/ledger/src/added.rs"), std::string::npos) << answer.substr(0, 400);
  }
  // The unknown intent fails with the ignore rule's warning ahead of the usage error.
  const std::string failed = Server(false).answers(ws.dir.path(), {calls[6]});
  const std::size_t warning = failed.find("failed to read");
  EXPECT_NE(warning, std::string::npos) << failed;
  EXPECT_LT(warning, failed.find("context-pack: unknown intent")) << failed;
}

// Enough matching functions that the hits run past the structured-content budget, and one call
// whose limit keeps them under it.
TEST(SearchAnswers, OverTheBudgetIsTheSameBoundedSummary) {
  std::vector<std::pair<std::string, std::string>> files = kLedger;
  std::string many;
  for (int i = 0; i < 2500; ++i)
    many +=
        fmt::format("/// Counts quokka sightings in region {} of the survey.\npub fn quokka_count_{}() {{}}\n", i, i);
  files.emplace_back("crates/ledger/src/quokka.rs", many);
  const StaleWorkspace ws(files);
  expect_same_answers(ws.dir.path(), {R"({"action":"search","query":"quokka","limit":5000})",
                                      R"({"action":"search","query":"quokka sightings","limit":3})"});
  const std::string answers =
      Server(false).answers(ws.dir.path(), {R"({"action":"search","query":"quokka","limit":5000})"});
  EXPECT_NE(answers.find("structured_content_bytes_exceeded"), std::string::npos) << answers.substr(0, 400);
}

}  // namespace
}  // namespace vellix::mcp
