#include "base/substring_set.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vellix::substring_set {
namespace {

bool naive(const std::vector<std::string>& needles, std::string_view text) {
  for (const auto& n : needles)
    if (text.find(n) != std::string_view::npos) return true;
  return false;
}

TEST(SubstringSet, Examples) {
  struct Case {
    std::vector<std::string> needles;
    std::string_view text;
    bool expected;
  };
  const Case cases[] = {
      {{}, "anything", false},
      {{}, "", false},
      {{""}, "", true},  // the empty needle is in every text
      {{"x", ""}, "abc", true},
      {{"parser"}, "engine::run --Calls--> parser::parse", true},
      {{"Parser"}, "engine::run --Calls--> parser::parse", false},  // case-sensitive
      {{"id"}, "a --Uses--> valid", true},
      {{"abcd", "bcx"}, "abcx", true},  // found through the failure link of "abc"
      {{"abcd", "bcx"}, "abcbcd", false},
      {{"aab"}, "aaab", true},
      {{"he", "she", "his", "hers"}, "ushers", true},
      {{"\xff\x00"}, std::string_view("a\xff\x00z", 4), true},
  };
  for (const auto& c : cases) {
    SubstringSet set(c.needles);
    EXPECT_EQ(set.contains_any(c.text), c.expected) << ::testing::PrintToString(c.needles) << " in " << c.text;
    EXPECT_EQ(set.contains_any(c.text), naive(c.needles, c.text));
  }
  EXPECT_TRUE(SubstringSet().empty());
  EXPECT_FALSE(SubstringSet(std::vector<std::string>{""}).empty());
}

// Random needles and texts over small alphabets (so that needles overlap and failure links
// matter), agreeing with the nested loop; the large sets take the automaton without the dense
// table.
TEST(SubstringSet, AgreesWithTheNestedLoop) {
  std::mt19937 rng(20240501);
  struct Shape {
    int alphabet;
    size_t needles;
    size_t max_len;
  };
  for (Shape shape : {Shape{2, 3, 4}, Shape{3, 20, 6}, Shape{4, 200, 8}, Shape{200, 5000, 12}}) {
    auto random_text = [&](size_t max_len) {
      std::string s(std::uniform_int_distribution<size_t>(0, max_len)(rng), 'a');
      for (char& c : s) c = static_cast<char>('a' + std::uniform_int_distribution<int>(0, shape.alphabet - 1)(rng));
      return s;
    };
    for (int round = 0; round < 20; ++round) {
      std::vector<std::string> needles;
      for (size_t i = 0; i < shape.needles; ++i) {
        std::string n = random_text(shape.max_len);
        if (n.empty()) n = "a";  // the empty needle is the trivial case above
        needles.push_back(n);
      }
      SubstringSet set(needles);
      for (int t = 0; t < 50; ++t) {
        std::string text = random_text(40);
        ASSERT_EQ(set.contains_any(text), naive(needles, text)) << text;
      }
    }
  }
}

}  // namespace
}  // namespace vellix::substring_set
