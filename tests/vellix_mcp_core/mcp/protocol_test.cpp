// handle_line on messages that are large or dense: what is built, what is only checked, and the
// parse errors that must not change with the way the message is read.
#include "vellix_mcp_core/mcp/protocol.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json/read.hpp"
#include "base/json/write.hpp"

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

}  // namespace
}  // namespace vellix::mcp::protocol
