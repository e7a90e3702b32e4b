// `vellix-mcp --register` end to end: the built program with HOME and XDG_CONFIG_HOME pointed at
// a temporary directory, never at the real ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/os/fs.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"

namespace {

using vellix::testing::ProgramResult;
using vellix::testing::run_program;
using vellix::testing::TempDir;

// The whole file as written when the entry is its only content, with two-space indent and a final
// newline. Tests compare it byte for byte, so a change in spacing or member order shows up as a
// failure.
constexpr std::string_view kEntryOnly =
    "{\n  \"mcpServers\": {\n    \"vellix\": {\n      \"command\": \"vellix-mcp\",\n      \"args\": [],\n"
    "      \"env\": {}\n    }\n  }\n}\n";

struct Home {
  TempDir dir;
  TempDir cwd;
  // Initialised from `dir`, so `dir` must stay declared above it. A test can overwrite it before
  // `run` to hand the program another HOME while the files stay in `dir`.
  std::string home_value = dir.path();
  bool with_xdg = true;

  std::string operator/(std::string_view rel) const { return dir / rel; }
  // Creates one level, so a parent has to be made first, as with `xdg` and then `xdg/Zudoda`. A
  // failed assertion returns from this helper and the calling test goes on.
  void mkdir(std::string_view rel) const { ASSERT_EQ(::mkdir((dir / rel).c_str(), 0755), 0) << rel; }
  std::string read(std::string_view rel) const { return vellix::os::read_file(dir / rel, 1 << 20).value_or("<none>"); }

  ProgramResult run(std::vector<std::string> args) const {
    vellix::testing::RunOptions options;
    // `xdg` is named here but not created; a test that needs the directory makes it. With
    // `with_xdg` false the variable carries no value.
    options.env = {{"HOME", home_value},
                   {"PATH", "/usr/bin:/bin"},
                   {"XDG_CONFIG_HOME", with_xdg ? std::optional<std::string>(dir / "xdg") : std::nullopt}};
    std::vector<std::string> argv = {VELLIX_MCP_BIN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, "", cwd.path(), options);
  }
};

// Builds one report line in fixed columns. For `ok` and `Cursor`, the 4 characters of indent and
// label are padded to 10, a space and the client bring it to 17, padding takes it to 25, and two
// spaces come before the detail.
std::string line(std::string_view label, std::string_view client, std::string_view detail) {
  std::string out = "  " + std::string(label);
  out.resize(10, ' ');
  out += " " + std::string(client);
  // `resize` also cuts: a client longer than 14 characters would lose its end. `Zudoda Desktop`
  // has exactly 14 and fills the column, 11 + 14 = 25.
  out.resize(25, ' ');
  return out + "  " + std::string(detail) + "\n";
}

TEST(McpRegister, AddsToAFreshClientThenLeavesItAlone) {
  Home h;
  h.mkdir(".cursor");
  ProgramResult r = h.run({"--register"});
  EXPECT_EQ(r.exit_code, 0);
  // Spelled out instead of built with `line`, so the column layout that `line` assumes is itself
  // checked here.
  EXPECT_EQ(r.out, "vellix-mcp --register\n  skipped  Zudoda Desktop  not installed\n  added    Cursor          " +
                       (h / ".cursor/mcp.json") + "\n  skipped  Codex           not installed\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(h.read(".cursor/mcp.json"), kEntryOnly);
  auto before = vellix::os::stat(h / ".cursor/mcp.json");
  ASSERT_TRUE(before);
  // The mask drops the file type bits and keeps the permission bits, so a new file has to be
  // readable and writable by its owner alone.
  EXPECT_EQ(before->mode & 07777, 0600u);

  r = h.run({"--register"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find(line("ok", "Cursor", "already configured")), std::string::npos) << r.out;
  auto after = vellix::os::stat(h / ".cursor/mcp.json");
  ASSERT_TRUE(after);
  // Equal content would not show that the second run left the file alone. Replacing it by rename
  // would change the inode, and rewriting it in place would change the modification time.
  EXPECT_EQ(after->inode, before->inode);
  EXPECT_EQ(after->mtime_seconds, before->mtime_seconds);
  EXPECT_EQ(after->mtime_nanos, before->mtime_nanos);
}

TEST(McpRegister, KeepsEverythingElseAndTheFileMode) {
  Home h;
  h.mkdir(".codex");
  // Values that a round trip through ordinary number types would alter: a 25-digit integer, `1.50`
  // with its trailing zero, `1e3`, and raw UTF-8 bytes in a string. The text is split right after
  // the last server, so the expected result is head, new entry, tail.
  const std::string servers_head =
      "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"other-mcp\",\n"
      "      \"env\": {\n        \"TOKEN\": \"s3cr3t-\xc3\xa9\"\n      },\n"
      "      \"port\": 1234567890123456789012345,\n      \"ratio\": 1.50\n    }";
  const std::string tail = "\n  },\n  \"zlast\": [\n    1e3,\n    []\n  ]\n}\n";
  h.dir.write(".codex/mcp.json", servers_head + tail);
  // 0640 differs from the 0600 given to a new file, so the check at the end can tell a kept mode
  // from a default one.
  ASSERT_EQ(::chmod((h / ".codex/mcp.json").c_str(), 0640), 0);
  ProgramResult r = h.run({"--register"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(line("added", "Codex", h / ".codex/mcp.json")), std::string::npos) << r.out;
  EXPECT_EQ(h.read(".codex/mcp.json"), servers_head +
                                           ",\n    \"vellix\": {\n      \"command\": \"vellix-mcp\",\n"
                                           "      \"args\": [],\n      \"env\": {}\n    }" +
                                           tail);
  EXPECT_EQ(vellix::os::stat(h / ".codex/mcp.json")->mode & 07777, 0640u);
}

TEST(McpRegister, ReplacesADifferentEntryInPlace) {
  Home h;
  h.mkdir(".cursor");
  // The old entry has other arguments and no `env`, and it stands before `b`. The result must keep
  // that order, which removing and appending the entry would not, and the compact input comes out
  // indented.
  h.dir.write(".cursor/mcp.json",
              R"({"mcpServers":{"vellix":{"command":"vellix-mcp","args":["--x"]},"b":{"command":"b"}}})");
  ProgramResult r = h.run({"--register"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find(line("updated", "Cursor", h / ".cursor/mcp.json")), std::string::npos) << r.out;
  EXPECT_EQ(h.read(".cursor/mcp.json"),
            "{\n  \"mcpServers\": {\n    \"vellix\": {\n      \"command\": \"vellix-mcp\",\n      \"args\": [],\n"
            "      \"env\": {}\n    },\n    \"b\": {\n      \"command\": \"b\"\n    }\n  }\n}\n");
  // Members in another order are the same entry.
  h.dir.write(".cursor/mcp.json", R"({"mcpServers":{"vellix":{"env":{},"args":[],"command":"vellix-mcp"}}})");
  r = h.run({"--register"});
  EXPECT_NE(r.out.find(line("ok", "Cursor", "already configured")), std::string::npos) << r.out;
}

TEST(McpRegister, AFailureIsReportedAloneAndLeavesTheFile) {
  Home h;
  h.mkdir(".cursor");
  h.mkdir(".codex");
  // Valid JSON of the wrong kind, so the failure comes from the shape of the document and not from
  // parsing.
  h.dir.write(".cursor/mcp.json", "[]");
  ProgramResult r = h.run({"--register"});
  EXPECT_EQ(r.exit_code, 1);
  // Standard error holds the failure line and nothing else. Codex comes after Cursor in the order
  // of clients, so its entry in the output below shows that one failure does not stop the run.
  EXPECT_EQ(r.err, line("FAILED", "Cursor", "top-level JSON value is not an object"));
  EXPECT_EQ(r.out, "vellix-mcp --register\n" + line("skipped", "Zudoda Desktop", "not installed") +
                       line("added", "Codex", h / ".codex/mcp.json"));
  EXPECT_EQ(h.read(".cursor/mcp.json"), "[]");
  EXPECT_EQ(h.read(".codex/mcp.json"), kEntryOnly);
}

TEST(McpRegister, DryRunWritesNothing) {
  Home h;
  h.mkdir(".cursor");
  // The configuration home exists without its `Zudoda` directory, so the client counts as not
  // installed and the directory must not appear.
  h.mkdir("xdg");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--register", "--dry-run"}, {"--dry-run", "--register", "--bogus"}}) {
    ProgramResult r = h.run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "vellix-mcp --register (dry run)\n" + line("skipped", "Zudoda Desktop", "not installed") +
                         line("added", "Cursor", h / ".cursor/mcp.json") + line("skipped", "Codex", "not installed"));
    EXPECT_FALSE(vellix::os::exists(h / ".cursor/mcp.json"));
    EXPECT_FALSE(vellix::os::exists(h / "xdg/Zudoda"));
  }
  // --register wins over --help too.
  ProgramResult r = h.run({"--register", "--help"});
  EXPECT_EQ(r.out.rfind("vellix-mcp --register\n", 0), 0u) << r.out;
}

TEST(McpRegister, EditsTheTargetOfASymlinkedConfiguration) {
  Home h;
  h.mkdir(".cursor");
  h.mkdir("dotfiles");
  h.dir.write("dotfiles/cursor.json", "{}");
  // A relative link target is resolved from the directory of the link, `.cursor`, hence the
  // leading `..`. Renaming a new file over the link would turn it into a plain file, which the
  // `is_symlink` check would catch.
  ASSERT_EQ(::symlink("../dotfiles/cursor.json", (h / ".cursor/mcp.json").c_str()), 0);
  ProgramResult r = h.run({"--register"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(vellix::os::is_symlink(h / ".cursor/mcp.json"));
  EXPECT_EQ(h.read("dotfiles/cursor.json"), kEntryOnly);
}

TEST(McpRegister, TheDesktopAssistantLivesUnderTheConfigHome) {
  Home h;
  h.mkdir("xdg");
  h.mkdir("xdg/Zudoda");
  ProgramResult r = h.run({"--register"});
  EXPECT_NE(r.out.find(line("added", "Zudoda Desktop", h / "xdg/Zudoda/zudoda_desktop_config.json")), std::string::npos)
      << r.out;
  EXPECT_EQ(h.read("xdg/Zudoda/zudoda_desktop_config.json"), kEntryOnly);

  // Without XDG_CONFIG_HOME the base is HOME/.config.
  Home plain;
  plain.with_xdg = false;
  plain.mkdir(".config");
  plain.mkdir(".config/Zudoda");
  r = plain.run({"--register"});
  EXPECT_NE(r.out.find(line("added", "Zudoda Desktop", plain / ".config/Zudoda/zudoda_desktop_config.json")),
            std::string::npos)
      << r.out;
}

TEST(McpRegister, AnUnusableHomeIsAnUnsupportedSystem) {
  // An empty HOME and a relative one are treated alike: every client is skipped and the exit
  // status stays 0.
  for (const std::string home : {"", "relative/home"}) {
    Home h;
    h.home_value = home;
    h.with_xdg = false;
    ProgramResult r = h.run({"--register"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "vellix-mcp --register\n" + line("skipped", "Zudoda Desktop", "unsupported OS") +
                         line("skipped", "Cursor", "unsupported OS") + line("skipped", "Codex", "unsupported OS"));
    // A relative HOME would resolve against the working directory, so that directory must still be
    // empty after the run.
    auto left = vellix::os::list_dir(h.cwd.path());
    EXPECT_TRUE(left && left->empty()) << home;
  }
}

}  // namespace
