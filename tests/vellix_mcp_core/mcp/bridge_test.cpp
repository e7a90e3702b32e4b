// The bridge runs a stub `vellix`, a shell script written beside a copy of `vellix-mcp` in a
// temporary directory, that reports its argv and environment, floods stderr, writes invalid
// UTF-8 and exits with the code it is told.
#include "vellix_mcp_core/mcp/bridge.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/os/env.hpp"
#include "base/os/fs.hpp"
#include "base/os/path.hpp"
#include "base/text.hpp"
#include "support/in_directory.hpp"
#include "support/temp_dir.hpp"
#include "vellix_mcp_core/mcp/protocol.hpp"

namespace vellix::mcp::bridge {
namespace {

using vellix::testing::InDirectory;
using vellix::testing::TempDir;

constexpr const char* kStub = R"(#!/bin/sh
if [ "$3" = "sleep" ]; then
  echo $$ > "$VELLIX_STUB_PID_FILE.tmp" && mv "$VELLIX_STUB_PID_FILE.tmp" "$VELLIX_STUB_PID_FILE"
  while :; do sleep 0.05; done
fi
if [ "$3" = "flood" ]; then
  exec head -c 268435457 /dev/zero
fi
if [ "$3" = "parts" ]; then
  shift 3
  for part in "$@"; do printf "$part"; sleep 0.05; done
  exit 0
fi
for a in "$@"; do printf 'arg:%s\n' "$a"; done
env | sed 's/^/env:/'
head -c 1048576 /dev/zero | tr '\0' e >&2
printf 'bad:\377\n'
exit "${VELLIX_STUB_EXIT:-0}"
)";

void write_executable(const TempDir& dir, const std::string& rel, const std::string& content) {
  dir.write(rel, content);
  ASSERT_EQ(::chmod((dir / rel).c_str(), 0755), 0);
}

// A directory holding a copy of the server with the stub beside it.
struct Installation {
  TempDir dir;
  Installation() {
    auto server = os::read_file(VELLIX_MCP_BIN_PATH, std::size_t(1) << 30);
    EXPECT_TRUE(server.ok());
    write_executable(dir, "bin/vellix-mcp", server.value_or(""));
    write_executable(dir, "bin/vellix", kStub);
  }
  ProgramSearch search(std::optional<std::string> path_env = std::nullopt) const {
    return {dir / "bin/vellix-mcp", std::move(path_env)};
  }
};

std::vector<std::string> prefixed(const std::string& text, std::string_view prefix) {
  std::vector<std::string> out;
  for (std::string_view line : text::lines(text))
    if (line.starts_with(prefix)) out.emplace_back(line.substr(prefix.size()));
  return out;
}

TEST(McpBridge, FindsTheProgramBesideTheServerFirstThenOnAbsolutePathEntries) {
  Installation install;
  TempDir other;
  write_executable(other, "vellix", "#!/bin/sh\n");
  other.write("plain/vellix", "not executable");
  const std::string beside = install.dir / "bin/vellix";

  EXPECT_EQ(find_vellix(install.search(other.path())), beside);
  const ProgramSearch no_beside{other / "vellix-mcp-elsewhere/vellix-mcp", other / "plain" + ":" + other.path()};
  EXPECT_EQ(find_vellix(no_beside), other / "vellix");
  // Empty and relative entries would mean the current directory, the workspace: never used.
  {
    InDirectory in(other.path());
    EXPECT_EQ(find_vellix({std::nullopt, std::string("::.:plain")}), std::nullopt);
    EXPECT_EQ(find_vellix({std::string("vellix-mcp"), std::nullopt}), std::nullopt);
  }
  EXPECT_EQ(find_vellix({std::nullopt, std::nullopt}), std::nullopt);
}

TEST(McpBridge, WithoutAProgramNothingIsRun) {
  TempDir empty;
  auto run = run_vellix({"stats"}, {empty / "vellix-mcp", std::string("/nonexistent-dir")});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "failed to spawn 'vellix': no vellix executable beside vellix-mcp or on PATH");
}

TEST(McpBridge, RunsTheStubWithTheWorkspaceFirstAndACleanedEnvironment) {
  Installation install;
  TempDir workspace;
  const std::string canonical = os::canonicalize(workspace.path()).value_or("");
  // Reached through a link: the child is given the canonical path.
  ASSERT_EQ(::symlink(workspace.path().c_str(), (install.dir / "link").c_str()), 0);
  InDirectory in(install.dir / "link");
  for (std::string_view name : BRIDGE_REMOVED_ENV) os::set_env(std::string(name), "from-server");
  os::set_env("VELLIX_STUB_EXIT", "2");

  auto run = run_vellix({"stats", "--format", "json"}, install.search(os::get_env("PATH")));

  for (std::string_view name : BRIDGE_REMOVED_ENV) os::unset_env(std::string(name));
  os::unset_env("VELLIX_STUB_EXIT");
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(prefixed(run->stdout_text, "arg:"),
            (std::vector<std::string>{"--workspace", canonical, "stats", "--format", "json"}));
  std::vector<std::string> names;
  for (const std::string& entry : prefixed(run->stdout_text, "env:")) names.push_back(entry.substr(0, entry.find('=')));
  for (std::string_view name : BRIDGE_REMOVED_ENV) EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
  EXPECT_EQ(std::count(names.begin(), names.end(), "PATH"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "VELLIX_STUB_EXIT"), 1);
  // A megabyte on stderr did not block the run; invalid bytes became U+FFFD.
  EXPECT_EQ(run->stderr_text, std::string(1 << 20, 'e'));
  EXPECT_NE(run->stdout_text.find("bad:\xEF\xBF\xBD\n"), std::string::npos);
  EXPECT_FALSE(run->success);

  auto ok = run_vellix({"stats"}, install.search());
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_TRUE(ok->success);
}

// The measured-answer request reaches a child only when the bridge makes it: a value in the
// server's own environment is removed from every other run, and replaced by the bridge's own.
TEST(McpBridge, MeasuredAnswerRequestIsTheBridgesAlone) {
  Installation install;
  TempDir workspace;
  InDirectory in(workspace.path());
  const std::string name(commands::BRIDGE_ANSWER_ENV);
  os::set_env(name, "max_structured_bytes=1");
  const auto seen = [&](MeasuredAnswer measured) {
    auto run = run_vellix({"blast-radius", "--format", "json"}, install.search(), {}, measured);
    EXPECT_TRUE(run.ok()) << run.error();
    std::vector<std::string> values;
    for (const std::string& entry : prefixed(run.ok() ? run->stdout_text : "", "env:"))
      if (entry.starts_with(name + "=")) values.push_back(entry.substr(name.size() + 1));
    return values;
  };
  const std::vector<std::string> without = seen(std::nullopt);
  const std::vector<std::string> with = seen(commands::BridgeAnswerRequest{524288, 7});
  os::unset_env(name);
  EXPECT_EQ(without, std::vector<std::string>{});
  EXPECT_EQ(with, std::vector<std::string>{"max_structured_bytes=524288 max_items=7"});
}

// Every child is told that its standard error is read only when it fails, whatever the server's
// own environment says; the stub's failure still brings its standard error back whole.
TEST(McpBridge, EveryChildIsToldStandardErrorIsReadOnFailure) {
  Installation install;
  TempDir workspace;
  InDirectory in(workspace.path());
  const std::string name(commands::BRIDGE_STDERR_ON_FAILURE_ENV);
  for (const std::optional<std::string>& server_value :
       {std::optional<std::string>(), std::optional<std::string>("0")}) {
    if (server_value) os::set_env(name, *server_value);
    for (const char* exit_code : {"0", "3"}) {
      os::set_env("VELLIX_STUB_EXIT", exit_code);
      auto run = run_vellix({"search", "x", "--format", "json"}, install.search());
      ASSERT_TRUE(run.ok()) << run.error();
      std::vector<std::string> values;
      for (const std::string& entry : prefixed(run->stdout_text, "env:"))
        if (entry.starts_with(name + "=")) values.push_back(entry.substr(name.size() + 1));
      EXPECT_EQ(values, std::vector<std::string>{"1"}) << server_value.value_or("unset") << " " << exit_code;
      EXPECT_EQ(run->success, std::string_view(exit_code) == "0");
      EXPECT_EQ(run->stderr_text.size(), std::size_t(1) << 20);
    }
    os::unset_env("VELLIX_STUB_EXIT");
    os::unset_env(name);
  }
}

// Standard output is checked for UTF-8 while it arrives: a character cut between two reads is
// kept whole, and only what is not UTF-8 once all has arrived is replaced. A watcher sees the
// bytes as they came, the whole of them last, whether it was called on the reading thread alone
// or, for a long output, moved to a thread of its own.
TEST(McpBridge, OutputArrivingInPartsIsDecodedAsAWhole) {
  struct Case {
    std::vector<std::string> parts;  // printf formats, written one at a time
    std::string raw;
    std::string decoded;
  };
  const std::string big(100000, 'a');
  const std::vector<Case> cases = {
      {{"\\360\\237", "\\230\\200ok"}, "\xF0\x9F\x98\x80ok", "\xF0\x9F\x98\x80ok"},
      {{"ok\\360\\237"}, "ok\xF0\x9F", "ok\xEF\xBF\xBD"},
      {{"a\\377", "bcdef"},
       "a\xFF"
       "bcdef",
       "a\xEF\xBF\xBD"
       "bcdef"},
      {{"a\\303", "(b"}, "a\xC3(b", "a\xEF\xBF\xBD(b"},
      {{big + "\\303", "\\251" + big}, big + "\xC3\xA9" + big, big + "\xC3\xA9" + big},
      // Long enough for the watcher to move to a thread of its own part way through.
      {{big, big, big + "\\303", "\\251" + big, big},
       big + big + big + "\xC3\xA9" + big + big,
       big + big + big + "\xC3\xA9" + big + big},
  };
  Installation install;
  for (const Case& c : cases) {
    std::vector<std::string> words = {"parts"};
    words.insert(words.end(), c.parts.begin(), c.parts.end());
    std::string seen;
    auto run = run_vellix(words, install.search(), [&](std::string_view so_far) { seen = so_far; });
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_TRUE(run->success);
    EXPECT_EQ(seen, c.raw);
    EXPECT_EQ(run->stdout_text, c.decoded);
  }
}

TEST(McpBridge, AChildWritingPastTheOutputCapIsStopped) {
  Installation install;
  auto run = run_vellix({"flood"}, install.search());
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "vellix output exceeded 268435456 bytes; run stopped");
  EXPECT_EQ(running_child_pid().load(), 0);
}

TEST(McpBridge, CurrentWorkspaceIsCanonicalOrAnError) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("real", (dir / "alias").c_str()), 0);
  {
    InDirectory in(dir / "alias");
    EXPECT_EQ(current_workspace().value_or(""), os::canonicalize(dir / "real").value_or("?"));
  }
  {
    // A current directory that was removed cannot be read.
    ASSERT_EQ(::mkdir((dir / "gone").c_str(), 0755), 0);
    InDirectory in(dir / "gone");
    ASSERT_EQ(::rmdir((dir / "gone").c_str()), 0);
    auto workspace = current_workspace();
    ASSERT_FALSE(workspace.ok());
    EXPECT_TRUE(workspace.error().starts_with("cannot read current directory: ")) << workspace.error();
  }
}

bool process_gone(pid_t pid) {
  // Gone, or a zombie waiting for whichever process inherited it.
  auto stat = os::read_file("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return true;
  const std::size_t close_paren = stat->rfind(')');
  return close_paren != std::string::npos && stat->substr(close_paren + 2, 1) == "Z";
}

TEST(McpBridge, TerminationKillsTheRunningChildAndRemovesThePinFile) {
  Installation install;
  const std::string pid_file = install.dir / "stub.pid";
  const std::string pin_file = install.dir / "pin.json";
  install.dir.write("pin.json", "{}");
  os::set_env("VELLIX_STUB_PID_FILE", pid_file);

  // The server side runs in a child of the test, which the termination signal is meant to end.
  const pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    protocol::install_termination_handlers();
    protocol::set_termination_unlink_path(pin_file);
    (void)run_vellix({"sleep"}, install.search());
    ::_exit(3);  // only reached if the child ended on its own
  }
  os::unset_env("VELLIX_STUB_PID_FILE");

  pid_t stub = 0;
  for (int i = 0; i < 2000 && stub == 0; ++i) {
    if (auto text = os::read_file(pid_file, 64); text && !text->empty()) stub = std::stoi(*text);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(stub, 0) << "the stub never started";
  ASSERT_EQ(::kill(server, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(server, &status, 0), server);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;

  bool gone = false;
  for (int i = 0; i < 400 && !(gone = process_gone(stub)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(gone) << "the stub " << stub << " outlived the server";
  if (!gone) ::kill(stub, SIGKILL);
  EXPECT_FALSE(os::exists(pin_file));
}

}  // namespace
}  // namespace vellix::mcp::bridge
