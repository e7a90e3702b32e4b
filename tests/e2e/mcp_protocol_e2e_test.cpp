// The built `vellix-mcp` program end to end: its argument table, and the JSON-RPC loop fed
// through standard input, with every response line compared exactly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "base/text.hpp"
#include "support/fixture_file.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"

namespace mcp_protocol_e2e_test {

using vellix::testing::ProgramResult;
using vellix::testing::run_program;

ProgramResult mcp(const std::vector<std::string>& args, std::string_view input = "") {
  vellix::testing::TempDir cwd;
  std::vector<std::string> argv = {VELLIX_MCP_BIN_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, input, cwd.path());
}

constexpr std::string_view kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr std::string_view kPong = R"({"jsonrpc":"2.0","id":1,"result":{}})";

std::string nested(size_t levels) {
  // One object level for the message itself, the rest arrays in params.
  return R"({"jsonrpc":"2.0","id":7,"method":"ping","params":)" + std::string(levels - 1, '[') +
         std::string(levels - 1, ']') + "}";
}

std::string tools_list_result() {
  auto tools = vellix::json::parse(vellix::testing::read_fixture("mcp/tools_list.json"));
  EXPECT_TRUE(tools.ok());
  if (!tools.ok()) return "";
  return R"({"jsonrpc":"2.0","id":9,"result":{"tools":)" + vellix::json::to_compact(tools.value()) + "}}";
}

struct Exchange {
  std::string line;      // sent, followed by "\n"
  std::string response;  // the one line answered, or "" for none
};

TEST(McpProtocolEndToEnd, EveryMessageGetsExactlyItsReplyOrNone) {
  const std::string version = R"("serverInfo":{"name":"vellix-mcp","version":"1.0.16"})";
  const std::vector<Exchange> exchanges = {
      {std::string(kPing), std::string(kPong)},
      // Malformed JSON: id null, the reader's description.
      {R"({"jsonrpc":"2.0","id":2,"method":"ping")",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: EOF while parsing an object at line 1 column 39"}})"},
      {R"({"id":3,"method":"ping"} x)",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: trailing characters at line 1 column 26"}})"},
      // Not an object: no batches.
      {"[]",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request: expected JSON object"}})"},
      {"[" + std::string(kPing) + "]",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request: expected JSON object"}})"},
      {"42",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request: expected JSON object"}})"},
      // An id with no string method.
      {R"({"id":"a","method":5})",
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32600,"message":"invalid request: method must be a string"}})"},
      {R"({"id":1})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"invalid request: method must be a string"}})"},
      // Tools only: resources and prompts are unknown methods.
      {R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"method not found: resources/list"}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"prompts/list"})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"method not found: prompts/list"}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"Ping"})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"method not found: Ping"}})"},
      // Notifications: without id whatever the method, and any "notifications/" method.
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0","id":5,"method":"notifications/initialized"})", ""},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"vellix_context"}})", ""},
      {R"({"method":5})", ""},
      // White space: CR of a CRLF ending, a blank line, Unicode white space around a message.
      {R"({"jsonrpc":"2.0","id":6,"method":"ping"})"
       "\r",
       R"({"jsonrpc":"2.0","id":6,"result":{}})"},
      {"    \r", ""},
      {"", ""},
      {"\xC2\xA0\xE2\x80\x83" + std::string(kPing) + "\xE3\x80\x80", std::string(kPong)},
      // Nesting: 127 levels parse, 128 do not.
      {nested(127), R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {nested(128),
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: recursion limit exceeded at line 1 column 176"}})"},
      // Ids are echoed as sent, whatever their type; a null id is a request.
      {R"({"id":1.50,"method":"ping"})", R"({"jsonrpc":"2.0","id":1.50,"result":{}})"},
      {R"({"id":123456789012345678901234567890,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"result":{}})"},
      {R"({"id":-7,"method":"ping"})", R"({"jsonrpc":"2.0","id":-7,"result":{}})"},
      {R"({"id":-0,"method":"ping"})", R"({"jsonrpc":"2.0","id":-0,"result":{}})"},
      {R"({"id":[1.50,-0,1E2,-0.0,1e-7],"method":"ping"})",
       R"({"jsonrpc":"2.0","id":[1.50,-0,1E2,-0.0,1e-7],"result":{}})"},
      {R"({"id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"id":{"k":["x"]},"method":"ping"})", R"({"jsonrpc":"2.0","id":{"k":["x"]},"result":{}})"},
      // initialize: any string protocolVersion is echoed, else the default; no state is kept.
      {R"({"jsonrpc":"2.0","id":8,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})",
       R"({"jsonrpc":"2.0","id":8,"result":{"protocolVersion":"2099-01-01","capabilities":{"tools":{}},)" + version +
           "}}"},
      {R"({"jsonrpc":"2.0","id":8,"method":"initialize","params":{"protocolVersion":""}})",
       R"({"jsonrpc":"2.0","id":8,"result":{"protocolVersion":"","capabilities":{"tools":{}},)" + version + "}}"},
      {R"({"jsonrpc":"2.0","id":8,"method":"initialize","params":{"protocolVersion":20241105}})",
       R"({"jsonrpc":"2.0","id":8,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},)" + version +
           "}}"},
      {R"({"jsonrpc":"2.0","id":8,"method":"initialize"})",
       R"({"jsonrpc":"2.0","id":8,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},)" + version +
           "}}"},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/list","params":{"cursor":"x"}})", tools_list_result()},
      // tools/call goes to the router: an action tool without its action is an argument error.
      {R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"vellix_context"}})",
       R"({"jsonrpc":"2.0","id":10,"error":{"code":-32602,"message":"missing required field 'action'"}})"},
  };
  std::string input, expected;
  for (const Exchange& e : exchanges) {
    input += e.line + "\n";
    if (!e.response.empty()) expected += e.response + "\n";
  }
  // The last line has no line feed and is still answered.
  input += R"({"jsonrpc":"2.0","id":99,"method":"ping"})";
  expected += R"({"jsonrpc":"2.0","id":99,"result":{}})"
              "\n";

  const ProgramResult r = mcp({}, input);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // Line by line first, for a readable failure.
  const auto got = vellix::text::lines(r.out), want = vellix::text::lines(expected);
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) EXPECT_EQ(got[i], want[i]) << "response " << i;
  EXPECT_EQ(r.out, expected);
}

TEST(McpProtocolEndToEnd, AnOverlongLineIsDiscardedAndTheLoopGoesOn) {
  // 70 MiB of a JSON string: read to its line feed, dropped, answered once.
  std::string input = R"({"id":1,"method":"ping","params":")";
  input.append(std::size_t(70) << 20, 'x');
  input += "\"}\n";
  input += kPing;
  input += "\n";
  const ProgramResult r = mcp({}, input);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(
      r.out,
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: message exceeds 67108864 bytes"}})"
      "\n" +
          std::string(kPong) + "\n");
}

TEST(McpProtocolEndToEnd, InvalidUtf8EndsTheLoopWithAnError) {
  const ProgramResult r =
      mcp({}, std::string(kPing) + "\n{\"id\":2,\"method\":\"p\xFFng\"}\n" + std::string(kPing) + "\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, std::string(kPong) + "\n");  // what came before is answered, nothing after
  EXPECT_EQ(r.err, "Error: standard input is not valid UTF-8 (line 2)\n");
}

TEST(McpProtocolEndToEnd, EndOfInputEndsTheLoopCleanly) {
  const ProgramResult r = mcp({}, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// The server on pipes: the test writes its stdin and reads its stdout; stderr goes to a file.
class LiveServer {
 public:
  // With `reader_closed`, the read end of stdout is closed before anything is written to it.
  explicit LiveServer(bool reader_closed = false) : err_path_(io_ / "stderr") {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>(VELLIX_MCP_BIN_PATH), nullptr};
    if (posix_spawn(&pid_, VELLIX_MCP_BIN_PATH, &fa, nullptr, argv, environ) != 0) {
      ADD_FAILURE() << "cannot start " << VELLIX_MCP_BIN_PATH;
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (reader_closed) close_fd(out_);
  }
  ~LiveServer() {
    close_fd(in_);
    close_fd(out_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  pid_t pid() const { return pid_; }
  int output_fd() const { return out_; }
  void send(std::string_view bytes) {
    EXPECT_EQ(write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string read_line() {
    std::string line;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  void close_input() { close_fd(in_); }
  // The wait status after the server ended.
  int wait() {
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = 0;
    return status;
  }
  std::string err() const { return vellix::os::read_file(err_path_, 1 << 20).value_or(""); }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  vellix::testing::TempDir io_;
  std::string err_path_;
  pid_t pid_ = 0;
  int in_ = -1;
  int out_ = -1;
};

std::string fd_target(pid_t pid, int fd) {
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

TEST(McpProtocolEndToEnd, StandardOutputCarriesNothingButResponses) {
  // While the loop runs, fd 1 leads to stderr and the responses leave through a descriptor of
  // their own, so a stray print of the core cannot reach the client.
  LiveServer server;
  server.send(std::string(kPing) + "\n");
  EXPECT_EQ(server.read_line(), kPong);
  EXPECT_EQ(fd_target(server.pid(), 1), fd_target(server.pid(), 2));
  EXPECT_NE(fd_target(server.pid(), 2).find("stderr"), std::string::npos);
  // A descriptor of its own leads to the pipe the test reads (which one depends on what the
  // server inherited).
  const std::string response_pipe = fd_target(getpid(), server.output_fd());
  bool found = false;
  for (int fd = 3; fd < 256 && !found; ++fd) found = fd_target(server.pid(), fd) == response_pipe;
  EXPECT_TRUE(found) << response_pipe;
  server.close_input();
  const int status = server.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(server.err(), "");
}

TEST(McpProtocolEndToEnd, AClosedStdoutEndsTheLoopWithStatusOne) {
  // The client is gone: the write fails with EPIPE (SIGPIPE is ignored) and the loop ends through
  // its normal end path instead of the process dying of the signal.
  LiveServer server(/*reader_closed=*/true);
  server.send(std::string(kPing) + "\n");
  server.close_input();
  const int status = server.wait();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(server.err(), "Error: cannot write response: Broken pipe\n");
}

TEST(McpProgramArguments, TheFirstMatchingRuleDecides) {
  const std::string version_line = "vellix-mcp 1.0.16\n";
  // The 17 lines of the usage text.
  const std::string usage = vellix::testing::read_fixture("mcp/vellix_mcp_usage.txt");
  EXPECT_EQ(vellix::text::lines(usage).size(), 17u);
  const std::string pong = std::string(kPong) + "\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--version"}, 0, version_line, ""},
      {{"-V"}, 0, version_line, ""},
      {{"--version", "--bogus"}, 0, version_line, ""},
      {{"--bogus", "--help", "-V"}, 0, version_line, ""},
      {{"--help"}, 0, usage, ""},
      {{"-h", "--bogus"}, 0, usage, ""},
      {{"--bogus"}, 2, "", "vellix-mcp: unknown argument `--bogus` (try --help)\n"},
      {{"word", "-x", "--also"}, 2, "", "vellix-mcp: unknown argument `-x` (try --help)\n"},
      {{"-"}, 2, "", "vellix-mcp: unknown argument `-` (try --help)\n"},
      // Registration, which wins over every other rule, is tested with a private HOME in
      // mcp_register_e2e_test.cpp.
      // Words, empty arguments and --dry-run alone run the loop.
      {{"word"}, 0, pong, ""},
      {{""}, 0, pong, ""},
      {{"--dry-run", "serve"}, 0, pong, ""},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += "[" + a + "]";
    const ProgramResult r = mcp(c.args, std::string(kPing) + "\n");
    EXPECT_EQ(r.exit_code, c.status) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

}  // namespace mcp_protocol_e2e_test
