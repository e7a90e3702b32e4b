// Client registration: the merge on files that must be left alone, the equality of entries and
// the report lines. Every path is under a temporary directory.
#include "vellix_mcp_core/mcp/register.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/json/read.hpp"
#include "base/os/fs.hpp"
#include "support/temp_dir.hpp"

namespace vellix::mcp::register_ {
namespace {

using testing::TempDir;

// Unwraps the result without a check, so it is only for text that must be valid JSON; the
// malformed documents below reach the parser as files, through merge_client_config.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

TEST(RegisterMerge, FilesThatCannotBeMergedAreReportedAndLeftAlone) {
  struct Case {
    std::string content;
    std::string message;  // a prefix of the failure message
  };
  // The first four parse but have the wrong shape, at the top level or under `mcpServers`; the
  // rest must fail in the parser. The duplicate `mcpServers` has to be an error: keeping one of
  // the two would drop the other's entries when the file is written back.
  const std::vector<Case> cases = {
      {"[]", "top-level JSON value is not an object"},
      {"\"x\"", "top-level JSON value is not an object"},
      {R"({"mcpServers":"x"})", "`mcpServers` is not a JSON object"},
      {R"({"mcpServers":[]})", "`mcpServers` is not a JSON object"},
      {"{\n  // a comment\n}", "parse: "},
      {"{\"a\":\"\xff\"}", "parse: "},
      {R"({"mcpServers":{},"mcpServers":{"x":1}})", "parse: duplicate field `mcpServers`"},
      {"{\"mcpServers\":{}} trailing", "parse: "},
  };
  for (const Case& c : cases) {
    TempDir t;
    t.write("mcp.json", c.content);
    ClientRegistration r = merge_client_config("Cursor", t / "mcp.json", false);
    EXPECT_EQ(r.status, RegistrationStatus::Failed) << c.content;
    // rfind with position 0 can match at index 0 alone, so this is a prefix test. Parser details
    // after the prefix may change without breaking the case.
    EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << c.content << " -> " << r.message;
    // Each content is non-empty and well under 1000 bytes, so a file that was truncated, removed
    // or rewritten shows up here as a difference.
    EXPECT_EQ(os::read_file(t / "mcp.json", 1000).value_or(""), c.content);
  }
}

TEST(RegisterMerge, ParseFailuresNameLineAndColumnButNoContent) {
  TempDir t;
  t.write("mcp.json", "{\n  \"token\": \"secret\",\n}");
  ClientRegistration r = merge_client_config("Cursor", t / "mcp.json", false);
  EXPECT_NE(r.message.find("line 3 column"), std::string::npos) << r.message;
  EXPECT_EQ(r.message.find("secret"), std::string::npos);
}

TEST(RegisterMerge, PathsThatCannotBeReadAreFailures) {
  TempDir t;
  // A directory of that name.
  ASSERT_TRUE(os::create_dir(t / "mcp.json"));
  ClientRegistration dir = merge_client_config("Cursor", t / "mcp.json", false);
  EXPECT_EQ(dir.status, RegistrationStatus::Failed);
  EXPECT_EQ(dir.message.rfind("read: ", 0), 0u) << dir.message;
  // A stat failure other than "does not exist" (here ENOTDIR) is no empty document.
  t.write("file", "x");
  ClientRegistration notdir = merge_client_config("Cursor", t / "file/mcp.json", false);
  EXPECT_EQ(notdir.status, RegistrationStatus::Failed);
  EXPECT_EQ(notdir.message.rfind("read: ", 0), 0u) << notdir.message;
  // A dangling link is not replaced by a file.
  ASSERT_EQ(::symlink("absent.json", (t / "link.json").c_str()), 0);
  // The link's target does not exist, so a check that follows links would see no file at all and
  // could write a new one over the link.
  EXPECT_EQ(merge_client_config("Cursor", t / "link.json", false).status, RegistrationStatus::Failed);
  EXPECT_TRUE(os::is_symlink(t / "link.json"));
}

TEST(RegisterMerge, AnOversizedFileIsReadNoFurtherThanTheCap) {
  TempDir t;
  const std::string path = t / "mcp.json";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // 100 << 20 is 104857600 bytes, well over the cap of 16777216 (16 << 20) in the expected
  // message. The message names the cap and not the real size.
  ASSERT_EQ(::ftruncate(fd, 100 << 20), 0);  // sparse: no 100 MB written
  ::close(fd);
  ClientRegistration r = merge_client_config("Cursor", path, false);
  EXPECT_EQ(r.status, RegistrationStatus::Failed);
  EXPECT_EQ(r.message, "read: file exceeds 16777216 bytes");
}

TEST(RegisterMerge, WhiteSpaceIsAnEmptyDocument) {
  TempDir t;
  t.write("mcp.json", " \n\t\r\n");
  ClientRegistration r = merge_client_config("Cursor", t / "mcp.json", false);
  EXPECT_EQ(r.status, RegistrationStatus::Added);
  // Compared as JSON values, so the layout and member order of the written file are free. The
  // entry must come with its empty `args` and `env`, not without them.
  EXPECT_TRUE(same_json(parse(os::read_file(t / "mcp.json", 1000).value()),
                        parse(R"({"mcpServers":{"vellix":{"command":"vellix-mcp","args":[],"env":{}}}})")));
}

TEST(RegisterMerge, AVanishedClientDirectoryIsNotCreated) {
  TempDir t;
  // The parent directory `gone` is missing, not just the file. The failure names that directory,
  // and the check after it makes sure that the attempt left nothing behind.
  ClientRegistration r = merge_client_config("Codex", t / "gone/mcp.json", false);
  EXPECT_EQ(r.status, RegistrationStatus::Failed);
  EXPECT_EQ(r.message.rfind("mkdir " + (t / "gone") + ": ", 0), 0u) << r.message;
  EXPECT_FALSE(os::exists(t / "gone"));
  // A dry run reports what would happen and still creates nothing.
  EXPECT_EQ(merge_client_config("Codex", t / "gone/mcp.json", true).status, RegistrationStatus::Added);
  EXPECT_FALSE(os::exists(t / "gone"));
}

TEST(RegisterEntry, EqualityIgnoresMemberOrderOnly) {
  EXPECT_TRUE(same_json(parse(R"({"a":1,"b":[1,{"x":2,"y":3}]})"), parse(R"({"b":[1,{"y":3,"x":2}],"a":1})")));
  EXPECT_FALSE(same_json(parse(R"({"a":[1,2]})"), parse(R"({"a":[2,1]})")));
  // A member that is null differs from a member that is absent, so a comparison has to look at the
  // member count or at both sides, not just look up the left side's keys.
  EXPECT_FALSE(same_json(parse(R"({"a":1})"), parse(R"({"a":1,"b":null})")));
  EXPECT_FALSE(same_json(parse(R"({"a":1})"), parse(R"({"b":1})")));
  EXPECT_FALSE(same_json(parse(R"({"a":"1"})"), parse(R"({"a":1})")));
  EXPECT_FALSE(same_json(parse(R"([])"), parse(R"({})")));
  // Ties the entry that registration writes to its literal form, here with the members in another
  // order, as a client that rewrites its file might leave them.
  EXPECT_TRUE(same_json(server_entry(), parse(R"({"env":{},"command":"vellix-mcp","args":[]})")));
}

TEST(RegisterReport, LinesArePaddedAndFailuresGoToStandardError) {
  // The failed client stands in the middle so that the test shows the split: its line leaves the
  // normal output, while the lines around it keep their order.
  std::vector<ClientRegistration> outcomes = {
      {"Zudoda Desktop", std::nullopt, RegistrationStatus::UnsupportedOs, {}},
      {"Cursor", "/h/.cursor/mcp.json", RegistrationStatus::Failed, "parse: x at line 1 column 2"},
      {"Codex", "/h/.codex/mcp.json", RegistrationStatus::Updated, {}},
  };
  Report r = render_report(outcomes, false);
  // The status fills 7 columns and the name is padded to the longest one, `Zudoda Desktop` with 14
  // characters, each followed by two spaces. `Codex` therefore gets 11 spaces after it, and
  // `Cursor` in the error text gets 10, as both outputs share the width.
  EXPECT_EQ(r.out,
            "vellix-mcp --register\n  skipped  Zudoda Desktop  unsupported OS\n  updated  Codex           "
            "/h/.codex/mcp.json\n");
  EXPECT_EQ(r.err, "  FAILED   Cursor          parse: x at line 1 column 2\n");
  EXPECT_EQ(r.exit_status, 1);
  // Without the failed entry, a skipped and an updated client remain. The exit status drops to 0,
  // so an unsupported OS does not count as a failure.
  outcomes.erase(outcomes.begin() + 1);
  Report dry = render_report(outcomes, true);
  EXPECT_EQ(dry.out.rfind("vellix-mcp --register (dry run)\n", 0), 0u);
  EXPECT_EQ(dry.exit_status, 0);
}

}  // namespace
}  // namespace vellix::mcp::register_
