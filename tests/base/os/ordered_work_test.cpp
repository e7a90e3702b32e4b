#include "base/os/ordered_work.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vellix::os {
namespace {

// Every item is taken once, in order, with what make left in its slot, and never more than
// `window` items are made and not yet taken; for small and large windows, a window above the
// item count, one item, no item, and uneven make times (every seventh item slow).
TEST(OsOrderedWork, TakesEveryItemInOrderWithinTheWindow) {
  struct Case {
    std::size_t count, threads, window;
  };
  const std::vector<Case> cases = {{0, 0, 4},   {1, 0, 4},    {500, 1, 8},   {500, 0, 1},
                                   {500, 8, 3}, {500, 4, 64}, {40, 8, 1000}, {3000, 0, 2048}};
  for (const Case& c : cases) {
    std::vector<std::string> slots(c.window);
    std::atomic<std::size_t> ahead{0}, most_ahead{0};
    std::vector<std::size_t> taken;
    ordered_work(
        c.count, c.threads, c.window,
        [&](std::size_t i) {
          if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          slots[i % c.window] = std::to_string(i * 3);
          const std::size_t now = ++ahead;
          std::size_t seen = most_ahead.load();
          while (now > seen && !most_ahead.compare_exchange_weak(seen, now)) {
          }
        },
        [&](std::size_t i) {
          EXPECT_EQ(slots[i % c.window], std::to_string(i * 3)) << i;
          --ahead;
          taken.push_back(i);
          return true;
        });
    ASSERT_EQ(taken.size(), c.count) << c.count << "/" << c.threads << "/" << c.window;
    for (std::size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], i);
    EXPECT_LE(most_ahead.load(), c.window) << c.count << "/" << c.threads << "/" << c.window;
  }
}

// A take that says stop ends the call there, and nothing is made beyond the window after it;
// a failed make is thrown where its take would be, after the items before it were taken; a
// failed take is thrown once the pool has stopped.
TEST(OsOrderedWork, StopsAtAFalseTakeAndCarriesFailuresToTheCaller) {
  for (const std::size_t threads : {1, 0}) {
    std::atomic<std::size_t> made_max{0};
    std::vector<std::size_t> taken;
    ordered_work(
        10'000, threads, 16,
        [&](std::size_t i) {
          std::size_t seen = made_max.load();
          while (i > seen && !made_max.compare_exchange_weak(seen, i)) {
          }
        },
        [&](std::size_t i) {
          taken.push_back(i);
          return i < 99;
        });
    EXPECT_EQ(taken.size(), 100u) << threads;
    EXPECT_LT(made_max.load(), 99u + 16u + 1u) << threads;

    taken.clear();
    try {
      ordered_work(
          1000, threads, 32,
          [&](std::size_t i) {
            if (i == 321) throw std::runtime_error("make 321");
          },
          [&](std::size_t i) {
            taken.push_back(i);
            return true;
          });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "make 321");
    }
    EXPECT_EQ(taken.size(), 321u) << threads;

    std::atomic<int> makes_after{0};
    std::atomic<bool> thrown{false};
    try {
      ordered_work(
          100'000, threads, 8,
          [&](std::size_t) {
            if (thrown.load()) ++makes_after;
          },
          [&](std::size_t i) -> bool {
            if (i == 50) {
              thrown = true;
              throw std::logic_error("take 50");
            }
            return true;
          });
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "take 50");
    }
    // Only makes already under way when the take failed may run after it.
    EXPECT_LE(makes_after.load(), 16) << threads;
  }
}

}  // namespace
}  // namespace vellix::os
