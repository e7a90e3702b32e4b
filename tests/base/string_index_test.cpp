// The first-index table against a map kept beside it: a repeated string keeps the index it was
// first added under, through every growth and over strings that share a prefix, differ only in
// their last byte or run past the short-compare length; and a table reset is empty.
#include "base/string_index.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vellix::string_index {
namespace {

// Adds `inputs` in order under the caller's own indexes (each string added once, at the position
// it takes in `held`), checking every answer against a map of first indexes.
void expect_first_indexes(FirstIndex& table, const std::vector<std::string>& inputs) {
  std::vector<std::string> held;
  std::map<std::string, std::size_t> first;
  const auto at = [&held](std::size_t k) { return std::string_view(held[k]); };
  for (const std::string& s : inputs) {
    const std::optional<std::size_t> there = table.insert(s, held.size(), at);
    const auto known = first.find(s);
    if (known == first.end()) {
      EXPECT_FALSE(there.has_value()) << s;
      first.emplace(s, held.size());
      held.push_back(s);
    } else {
      EXPECT_EQ(there, known->second) << s;
    }
  }
  EXPECT_EQ(table.size(), held.size());
  for (const auto& [s, index] : first) EXPECT_EQ(table.find(s, at), index) << s;
  for (const std::string_view absent : {"absent", "x", "0123456789abcdef0123456789abcdeX", "a0"}) {
    if (!first.contains(std::string(absent))) {
      EXPECT_EQ(table.find(absent, at), std::nullopt) << absent;
    }
  }
}

TEST(FirstIndex, RepeatsKeepTheirFirstIndex) {
  const std::string long_a = "0123456789abcdef0123456789abcdef";  // past the 16-byte loop compare
  std::string long_b = long_a;
  long_b.back() = 'g';
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) many.push_back("t" + std::to_string(i % 1100));
  struct Case {
    const char* name;
    std::size_t slots;  // 0: a table never reset
    std::vector<std::string> inputs;
  };
  const Case cases[] = {
      {"none", 16, {}},
      {"the empty string and its repeat", 16, {"", "a", "", "a"}},
      {"last byte differs", 16, {"ab", "ac", "ab", "abc", "ab", "ac"}},
      {"long strings", 16, {long_a, long_b, long_a, long_b}},
      {"growth from a table never reset", 0, many},
      {"growth from the smallest table", 16, many},
      {"sized for all: never grows", FirstIndex::slots_for(1100), many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirstIndex table;
    if (c.slots != 0) table.reset(c.slots);
    expect_first_indexes(table, c.inputs);
  }
}

TEST(FirstIndex, ResetEmptiesTheTableWhateverItKeeps) {
  for (const std::size_t kept : {std::size_t{0}, std::size_t{64}, SIZE_MAX}) {
    SCOPED_TRACE(kept);
    FirstIndex table;
    table.reset(16, kept);
    std::vector<std::string> first_use;
    for (int i = 0; i < 500; ++i) first_use.push_back("first-" + std::to_string(i));
    expect_first_indexes(table, first_use);
    table.reset(16, kept);
    EXPECT_EQ(table.size(), 0u);
    const std::vector<std::string> none;
    EXPECT_EQ(table.find("first-1", [&none](std::size_t k) { return std::string_view(none.at(k)); }), std::nullopt);
    expect_first_indexes(table, {"second", "first-1", "second"});
  }
}

TEST(FirstIndex, SlotsForHoldTheStringsAtMostHalfFull) {
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 16}, {8, 16}, {9, 32}, {16, 32}, {17, 64}, {1100, 4096}};
  for (const auto& [strings, slots] : cases) EXPECT_EQ(FirstIndex::slots_for(strings), slots) << strings;
}

}  // namespace
}  // namespace vellix::string_index
