#include "fulltext/codec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vellix::fulltext::codec {
namespace {

// The bytes a ByteList holds after a sequence of appends equal those of a std::string given the
// same appends, across the step from the bytes kept in the object to those on the heap.
TEST(ByteList, AppendsMatchAStringAcrossTheInlineLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> appends;  // "#v" appends a varint of v, other text its bytes
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"exactly inline", {std::string(ByteList::kInline, 'a')}},
      {"one past inline", {std::string(ByteList::kInline, 'a'), "b"}},
      {"short pieces past inline", {"ab", "cde", "", "fghi", "jklmn", "opqrstu", "vwxyz0123"}},
      {"one long piece", {std::string(1000, 'z')}},
      {"varints around the inline limit",
       {std::string(ByteList::kInline - 2, 'x'), "#127", "#128", "#16383", "#16384", "#18446744073709551615"}},
      {"many small varints", std::vector<std::string>(300, "#300")},
  };
  for (const Case& c : cases) {
    ByteList list;
    std::string expected;
    for (const std::string& a : c.appends) {
      if (!a.empty() && a[0] == '#') {
        const std::uint64_t v = std::stoull(a.substr(1));
        list.varint(v);
        put_varint(expected, v);
      } else if (a.size() == 1) {
        list.push_back(a[0]);
        expected.push_back(a[0]);
      } else {
        list += a;
        expected += a;
      }
      ASSERT_EQ(list.view(), expected) << c.name;
    }
    EXPECT_EQ(list.size(), expected.size()) << c.name;
    EXPECT_EQ(list.empty(), expected.empty()) << c.name;
  }
}

// Copies, moves and swaps keep each list's bytes whether they are kept inline or on the heap, and
// leave a moved-from list empty and usable.
TEST(ByteList, CopiesMovesAndSwapsKeepTheBytes) {
  const std::vector<std::string> contents = {"", "short", std::string(ByteList::kInline, 'i'),
                                             std::string(3 * ByteList::kInline + 1, 'h')};
  for (const std::string& x : contents) {
    for (const std::string& y : contents) {
      ByteList a, b;
      a += x;
      b += y;
      ByteList copy(a);
      EXPECT_EQ(copy.view(), x);
      copy.swap(b);
      EXPECT_EQ(copy.view(), y);
      EXPECT_EQ(b.view(), x);
      ByteList moved(std::move(b));
      EXPECT_EQ(moved.view(), x);
      EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): moved-from lists are empty
      b += "again";
      EXPECT_EQ(b.view(), "again");
      moved = copy;
      EXPECT_EQ(moved.view(), y);
      EXPECT_EQ(copy.view(), y);
      moved = std::move(a);
      EXPECT_EQ(moved.view(), x);
    }
  }
  // A list that grows inside a vector of lists keeps its bytes as the vector moves them.
  std::vector<ByteList> lists;
  for (int i = 0; i < 100; ++i) {
    lists.emplace_back();
    for (int j = 0; j <= i; ++j) lists.back().varint(static_cast<std::uint64_t>(j) * 1000);
  }
  for (int i = 0; i < 100; ++i) {
    std::string expected;
    for (int j = 0; j <= i; ++j) put_varint(expected, static_cast<std::uint64_t>(j) * 1000);
    EXPECT_EQ(lists[i].view(), expected) << i;
  }
}

}  // namespace
}  // namespace vellix::fulltext::codec
