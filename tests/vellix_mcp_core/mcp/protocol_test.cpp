// handle_line on messages that are large or dense: what is built, what is only checked, and the
// parse errors that must not change with the way the message is read.
#include "vellix_mcp_core/mcp/protocol.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "vellix_mcp_core/mcp/tools/catalog.hpp"

namespace vellix::mcp::protocol {
namespace {

// `count` comma-separated copies of `element`.
std::string repeated(std::string_view element, std::size_t count) {
  std::string out;
  out.reserve(count * (element.size() + 1));
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out.push_back(',');
    out.append(element);
  }
  return out;
}

std::string answer(std::string_view line) {
  ServerState state;
  return handle_line(state, line).value_or("<none>");
}

const std::string kOverBudget =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request: message holds more than 262144 JSON values"}})";

TEST(McpHandleLine, MembersAMethodIgnoresAreCheckedButNotBuilt) {
  const std::string zeros = repeated("0", MAX_MESSAGE_VALUES + 10);
  const std::string pong = R"({"jsonrpc":"2.0","id":1,"result":{}})";
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[)" + zeros + "]}"), pong);
  EXPECT_EQ(answer(R"({"params":[)" + zeros + R"(],"id":1,"method":"ping"})"), pong);
  EXPECT_EQ(answer(R"({"id":1,"method":"nope","params":{"a":[)" + zeros + "]}}"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: nope"}})");
  EXPECT_EQ(answer(R"({"method":"tools/call","params":[)" + zeros + "]}"), "<none>");
  // initialize reads protocolVersion alone; a repeated member replaces the earlier one
  const std::string init = R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"x":[)" + zeros +
                           R"(],"protocolVersion":"a","protocolVersion":"b\u0041"}})";
  EXPECT_NE(answer(init).find(R"("protocolVersion":"bA")"), std::string::npos) << answer(init).substr(0, 200);
  EXPECT_NE(answer(R"({"id":2,"method":"initialize","params":{"protocolVersion":"a","protocolVersion":1}})")
                .find(R"("protocolVersion":"2024-11-05")"),
            std::string::npos);
  // a repeated id or method: the later one counts, as in a tree of the message
  EXPECT_EQ(answer(R"({"id":1,"method":5,"id":"b","method":"ping"})"), R"({"jsonrpc":"2.0","id":"b","result":{}})");
}

TEST(McpHandleLine, BuiltMembersShareOneValueBudget) {
  // id (1) + params, name, arguments, x (4) + the zeros: at the budget, then one value over.
  const std::size_t at_budget = MAX_MESSAGE_VALUES - 5;
  auto call = [](std::size_t zeros) {
    return R"({"id":1,"method":"tools/call","params":{"name":"vellix_feature_tagging_guide","arguments":{"x":[)" +
           repeated("0", zeros) + "]}}}";
  };
  const std::string within = answer(call(at_budget));
  EXPECT_TRUE(within.starts_with(R"({"jsonrpc":"2.0","id":1,"result":{"content":)")) << within.substr(0, 200);
  EXPECT_EQ(answer(call(at_budget + 1)), kOverBudget);
  // the id counts too, and one over the budget on its own is not echoed
  const std::string big_id = "[" + repeated("0", MAX_MESSAGE_VALUES) + "]";
  EXPECT_EQ(answer(R"({"id":)" + big_id + R"(,"method":"ping"})"), kOverBudget);
  const std::string id_at_budget = "[" + repeated("0", MAX_MESSAGE_VALUES - 1) + "]";
  EXPECT_EQ(answer(R"({"id":)" + id_at_budget + R"(,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":)" + id_at_budget + R"(,"result":{}})");
}

TEST(McpHandleLine, MalformedMessagesGetTheTreeReadersError) {
  const std::string pad = R"("params":[)" + repeated("{}", 1000) + "]";
  const std::string cases[] = {
      R"({"id":1,"method":"ping")",
      R"({"id":1,"method":"ping"} x)",
      R"({"id":1,"method":"ping",)" + pad + ",}",
      R"({"id":1,"method":"ping",)" + pad + R"(,"x":[1,2,]})",
      R"({"id":1,"method":"ping","params":[1e999]})",
      R"({"id":1,"method":"ping","params":[)" + std::string(400, '9') + "0e999]}",
      R"({"id":01,"method":"ping"})",
      R"({"id":1,"method":"p\x01ing"})",
      R"({"id":1,"method":"ping","params":"\ud800"})",
      R"({"id":1,"method":"ping","params":{"a" 1}})",
      R"({"id":1,"method":"ping","params":{1:1}})",
      R"({"id":1,"method":"ping","params":[tru]})",
      R"([1,2)",
      R"(-)",
      R"("abc)",
      std::string(130, '[') + std::string(130, ']'),
  };
  for (const std::string& line : cases) {
    auto tree = json::parse(line, {.keep_float_lexemes = true});
    ASSERT_FALSE(tree.ok()) << line;
    const std::string want =
        json::to_compact(error_response(std::nullopt, PARSE_ERROR, "parse error: " + tree.error().to_string()));
    EXPECT_EQ(answer(line), want) << line.substr(0, 120);
  }
}

TEST(McpHandleLine, ToolsListIsTheCatalogInTheEnvelopeOfItsId) {
  // The answer is spliced from the catalog's text written once: it must be byte for byte the
  // envelope of the whole list, whatever the id is and however often it is asked for.
  const struct {
    std::string_view message;
    std::optional<std::string_view> id;  // the id as JSON text; nullopt when there is none
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", "1"},
      {R"({"jsonrpc":"2.0","id":-7,"method":"tools/list","params":{"cursor":"x"}})", "-7"},
      {R"({"jsonrpc":"2.0","id":"a\"b}}","method":"tools/list"})", R"("a\"b}}")"},
      {R"({"jsonrpc":"2.0","id":null,"method":"tools/list"})", "null"},
      {R"({"jsonrpc":"2.0","id":2.50,"method":"tools/list"})", "2.50"},
      {R"({"jsonrpc":"2.0","method":"tools/list","id":18446744073709551615})", "18446744073709551615"},
  };
  json::Object tools;
  tools.set("tools", json::Value(tools::catalog::list_tools()));
  const json::Value result(std::move(tools));
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      std::optional<json::Value> id;
      if (c.id) id = json::parse(*c.id, {.keep_float_lexemes = true}).value();
      EXPECT_EQ(answer(c.message), json::to_compact(success_response(id, result))) << c.message;
    }
  }
}

}  // namespace

// The loop over a whole input, read from a file at once or from a pipe written in pieces: the
// replies, and the loop's own error if any.
struct Served {
  std::string out;
  std::string error;
};

Served serve_input(const std::string& input, std::size_t piece) {
  Served served;
  const int out_fd = ::memfd_create("mcp-out", 0);
  int in_fd = -1;
  std::thread writer;
  if (piece == 0) {
    in_fd = ::memfd_create("mcp-in", 0);
    for (std::size_t at = 0; at < input.size();) {
      const ssize_t n = ::write(in_fd, input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::lseek(in_fd, 0, SEEK_SET);
  } else {
    int fds[2];
    if (::pipe(fds) != 0) return served;
    in_fd = fds[0];
    writer = std::thread([&input, piece, w = fds[1]] {
      for (std::size_t at = 0; at < input.size(); at += piece) {
        const std::size_t n = std::min(piece, input.size() - at);
        if (::write(w, input.data() + at, n) != static_cast<ssize_t>(n)) break;
      }
      ::close(w);
    });
  }
  auto done = serve(in_fd, out_fd);
  if (!done) served.error = done.error();
  if (writer.joinable()) writer.join();
  ::close(in_fd);
  const off_t size = ::lseek(out_fd, 0, SEEK_END);
  served.out.resize(static_cast<std::size_t>(size));
  if (size > 0 && ::pread(out_fd, served.out.data(), served.out.size(), 0) != size) served.out.clear();
  ::close(out_fd);
  return served;
}

TEST(McpServe, LinesEndAtLineFeedsWhateverPiecesTheyArriveIn) {
  const std::string ping2 = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  const std::string pong2 = R"({"jsonrpc":"2.0","id":2,"result":{}})"
                            "\n";
  const std::string pong1 = R"({"jsonrpc":"2.0","id":1,"result":{}})"
                            "\n";
  const std::string oversized = oversized_line_response() + "\n";
  // The tool list goes out in pieces (the envelope around the catalog's text): the line must
  // still be the whole envelope, once, followed by the next reply.
  const std::string list3 = R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})";
  json::Object tools;
  tools.set("tools", json::Value(tools::catalog::list_tools()));
  const std::string listed3 = json::to_compact(success_response(json::Value(3u), json::Value(std::move(tools)))) + "\n";
  // A ping of exactly `size` bytes, padded inside a string.
  const auto ping_of_size = [](std::size_t size) {
    const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  struct Case {
    std::string name;
    std::string input;
    std::string out;
    std::string error;
    bool small;  // also fed in pieces of a few bytes
  };
  const std::vector<Case> cases = {
      {"two lines", ping_of_size(60) + "\n" + ping2 + "\n", pong1 + pong2, "", true},
      {"last line without a line feed", ping_of_size(60) + "\n" + ping2, pong1 + pong2, "", true},
      {"blank lines get no reply", "\n\n  \n" + ping2 + "\n\n", pong2, "", true},
      {"the tool list between other replies", ping2 + "\n" + list3 + "\n" + list3 + "\n" + ping2,
       pong2 + listed3 + listed3 + pong2, "", true},
      {"invalid UTF-8 ends the loop", ping2 + "\n\xFF\n" + ping2 + "\n", pong2,
       "standard input is not valid UTF-8 (line 2)", true},
      {"a line of the largest size", ping_of_size(MAX_MESSAGE_BYTES) + "\n" + ping2 + "\n", pong1 + pong2, "", false},
      {"one byte longer", ping_of_size(MAX_MESSAGE_BYTES + 1) + "\n" + ping2 + "\n", oversized + pong2, "", false},
      {"a long line last, without a line feed", ping2 + "\n" + ping_of_size(MAX_MESSAGE_BYTES + 1), pong2 + oversized,
       "", false},
      {"long lines one after another",
       ping_of_size(3 << 20) + "\n" + ping_of_size(MAX_MESSAGE_BYTES + 5) + "\n" + ping_of_size(5 << 20) + "\n" + ping2,
       pong1 + oversized + pong1 + pong2, "", false},
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> pieces = {0, 100003};
    if (c.small) pieces.push_back(3);
    for (std::size_t piece : pieces) {
      const Served served = serve_input(c.input, piece);
      EXPECT_TRUE(served.out == c.out) << c.name << " in pieces of " << piece << ": " << served.out.substr(0, 300);
      EXPECT_EQ(served.error, c.error) << c.name << " in pieces of " << piece;
    }
  }
}

// Freeing held outputs hands back pages of the texts themselves only: texts allocated just before
// and after them, large or small, keep every byte, and texts of any size (a large one that does not
// start or end on a page boundary among them) are all gone afterwards.
TEST(ReleaseHeldOutputs, FreesTheHeldTextsAndNothingBesideThem) {
  struct Case {
    std::size_t held_bytes;
    std::size_t offset;  // of the text within its own allocation, off any page boundary
  };
  const Case cases[] = {{0, 0}, {100, 0}, {std::size_t(40) << 20, 0}, {(std::size_t(70) << 20) + 12345, 777}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held_bytes);
    const std::string before(std::size_t(40) << 20, 'b');
    std::vector<std::string> held;
    held.push_back(std::string(c.offset, 'p') + std::string(c.held_bytes, 'h'));
    held.emplace_back(std::size_t(3) << 20, 'h');
    const std::string after(std::size_t(40) << 20, 'a');
    const std::string small_after(300, 's');
    release_held_outputs(held);
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(before.find_first_not_of('b'), std::string::npos);
    EXPECT_EQ(after.find_first_not_of('a'), std::string::npos);
    EXPECT_EQ(small_after, std::string(300, 's'));
  }
}

}  // namespace vellix::mcp::protocol
