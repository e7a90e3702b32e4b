/*
 * Checks that a JSON object gives the same members, order and lookups whichever way it was filled,
 * copied, assigned or moved. Expected content is written as a list of integers, which one helper
 * turns into keys and which also serve as the values. The first test sends objects of several
 * sizes through a shared checker, and the second lets four threads read one const object.
 */
#include "base/json/value.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vellix::json {
namespace {

std::string key(int i) { return "k" + std::to_string(i); }

// Every key present at its position and nothing else, however the object was built.
void expect_members(const Object& o, const std::vector<int>& keys, const char* how) {
  ASSERT_EQ(o.size(), keys.size()) << how;
  for (size_t pos = 0; pos < keys.size(); ++pos) {
    EXPECT_EQ(o.at_index(pos).key, key(keys[pos])) << how;
    const Value* v = o.find(key(keys[pos]));
    ASSERT_NE(v, nullptr) << how << " " << key(keys[pos]);
    EXPECT_EQ(*v, Value(keys[pos])) << how;
  }
  EXPECT_EQ(o.find("absent"), nullptr) << how;
  EXPECT_EQ(o.find(""), nullptr) << how;
}

TEST(JsonObject, LookupsOnEitherSideOfTheIndexThreshold) {
  // Sizes 15, 16 and 17 step across 16 one member at a time. Size 0 leaves the checker's loop
  // empty, so it tests the size and the two absent lookups.
  for (const int n : {0, 1, 15, 16, 17, 40}) {
    std::vector<int> keys;
    Object by_set, by_index, by_append;
    for (int i = 0; i < n; ++i) {
      keys.push_back(i);
      by_set.set(key(i), Value(i));
      by_index[key(i)] = Value(i);
      by_append.append_absent(key(i)) = Value(i);
    }
    expect_members(by_set, keys, "set");
    expect_members(by_index, keys, "operator[]");
    expect_members(by_append, keys, "append_absent");

    // Replacing keeps the position; erasing keeps the order of the rest.
    if (n > 0) {
      by_set.set(key(0), Value(0));
      expect_members(by_set, keys, "replace");
      EXPECT_TRUE(by_set.erase(key(n / 2)));
      // For n = 16 this drops k8, leaving 15 members with k9 at position 8; for n = 1 the object
      // becomes empty.
      keys.erase(keys.begin() + n / 2);
      expect_members(by_set, keys, "erase");
      EXPECT_FALSE(by_set.erase(key(n / 2)));
    }
    const Object copy(by_set);
    expect_members(copy, keys, "copy");
    Object assigned;
    assigned = copy;
    expect_members(assigned, keys, "assign");
    Object moved(std::move(assigned));
    expect_members(moved, keys, "move");
  }
}

// A large const object is read from several threads at once; lookups must not build anything.
TEST(JsonObject, SharedConstObjectReadsFromThreads) {
  Object built;
  for (int i = 0; i < 200; ++i) built.set(key(i), Value(i));
  const Object shared(built);
  std::vector<std::thread> readers;
  std::vector<int> found(4, 0);
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        // Each thread adds to its own element of found, so the counters need no lock.
        for (int i = 0; i < 200; ++i) found[t] += shared.find(key(i)) != nullptr;
      }
    });
  }
  for (auto& r : readers) r.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(found[t], 50 * 200);
}

}  // namespace
}  // namespace vellix::json
