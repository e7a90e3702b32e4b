#include "base/os/work_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>

namespace vellix::os {
namespace {

using ::testing::ElementsAre;

std::vector<int> iota(int n) {
  std::vector<int> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

TEST(OsWorkPool, SameResultsInInputOrderForAnyThreadCount) {
  auto inputs = iota(500);
  std::vector<std::string> serial;
  for (int i : inputs) serial.push_back(std::to_string(i * i));
  for (std::size_t threads : {0, 1, 2, 8}) {
    auto out = parallel_map(inputs, threads, [](int i) {
      // Early inputs take longest, so with several workers they finish last.
      if (i < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5 * (4 - i)));
      return std::to_string(i * i);
    });
    EXPECT_EQ(out, serial) << threads << " threads";
  }
}

TEST(OsWorkPool, PackedAndNonDefaultConstructibleResults) {
  auto inputs = iota(2000);
  for (std::size_t threads : {1, 8}) {
    // Neighbouring bools would share a word in std::vector<bool>; each must still be kept.
    auto odd = parallel_map(inputs, threads, [](int i) { return i % 2 == 1; });
    ASSERT_EQ(odd.size(), inputs.size());
    for (int i : inputs) ASSERT_EQ(odd[i], i % 2 == 1) << i << " with " << threads << " threads";

    struct Boxed {
      explicit Boxed(int v) : value(v) {}
      int value;
    };
    auto boxed = parallel_map(inputs, threads, [](int i) { return Boxed(i + 1); });
    ASSERT_EQ(boxed.size(), inputs.size());
    for (int i : inputs) ASSERT_EQ(boxed[i].value, i + 1);
  }
}

TEST(OsWorkPool, EmptyInputCallsNothing) {
  for (std::size_t threads : {0, 1, 8}) {
    std::atomic<int> calls{0};
    auto out = parallel_map(std::vector<int>{}, threads, [&](int) { return ++calls; });
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(calls.load(), 0);
  }
}

TEST(OsWorkPool, FirstFailureByIndexIsRethrownAfterEveryInputRan) {
  auto inputs = iota(64);
  for (std::size_t threads : {1, 2, 8}) {
    std::atomic<int> ran{0};
    try {
      (void)parallel_map(inputs, threads, [&](int i) {
        ++ran;
        // The later failure happens first in time when there are several workers.
        if (i == 40) throw std::runtime_error("forty");
        if (i == 7) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          throw std::runtime_error("seven");
        }
        return i;
      });
      ADD_FAILURE() << "no exception with " << threads << " threads";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "seven") << threads << " threads";
    }
    EXPECT_EQ(ran.load(), 64) << threads << " threads";
  }
}

TEST(OsWorkPool, OneThreadRunsInlineAndSeveralRunAtOnce) {
  const auto caller = std::this_thread::get_id();
  auto where = parallel_map(iota(10), 1, [](int) { return std::this_thread::get_id(); });
  for (const auto& id : where) EXPECT_EQ(id, caller);

  // Two inputs that each wait for the other to start finish only when two workers run them.
  std::atomic<int> started{0};
  auto met = parallel_map(iota(2), 2, [&](int) {
    ++started;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return started.load() == 2;
  });
  EXPECT_THAT(met, ElementsAre(true, true));
}

// Calls made at once from several threads, and calls made from inside a body, each finish with
// their own results: none waits for a worker that another call is using.
TEST(OsWorkPool, NestedAndSimultaneousCallsEachFinishWithTheirOwnResults) {
  struct Case {
    std::size_t callers, outer, inner, threads;
  } cases[] = {{1, 16, 16, 8}, {4, 8, 32, 4}, {6, 3, 5, 0}, {3, 64, 2, 2}, {12, 24, 40, 0}, {5, 9, 7, 64}};
  for (const Case& c : cases) {
    std::vector<std::vector<long>> sums(c.callers);
    std::vector<std::thread> callers;
    for (std::size_t k = 0; k < c.callers; ++k) {
      callers.emplace_back([&, k] {
        sums[k] = parallel_map(iota(static_cast<int>(c.outer)), c.threads, [&](int i) {
          auto inner = parallel_map(iota(static_cast<int>(c.inner)), c.threads,
                                    [&](int j) { return static_cast<long>(k) * 1000000 + i * 1000 + j; });
          return std::accumulate(inner.begin(), inner.end(), 0L);
        });
      });
    }
    for (auto& t : callers) t.join();
    for (std::size_t k = 0; k < c.callers; ++k) {
      ASSERT_EQ(sums[k].size(), c.outer);
      for (std::size_t i = 0; i < c.outer; ++i) {
        const long n = static_cast<long>(c.inner);
        const long want = n * (static_cast<long>(k) * 1000000 + static_cast<long>(i) * 1000) + n * (n - 1) / 2;
        EXPECT_EQ(sums[k][i], want) << "caller " << k << ", input " << i << ", " << c.threads << " threads";
      }
    }
  }
}

// A call whose inputs wait for one another gets all its workers at once while another call keeps
// every one of its own busy, as long as the two together do not need more than the processors.
TEST(OsWorkPool, ACallGetsItsWorkersWhileAnotherCallKeepsItsOwnBusy) {
  const std::size_t processors = usable_processors();
  if (processors < 4) GTEST_SKIP() << "the two calls need four processors between them";
  const int held = static_cast<int>(std::min<std::size_t>(4, processors - 3));
  std::atomic<bool> release{false};
  std::atomic<int> holding{0};
  std::thread holder([&] {
    parallel_for(held, held, [&](std::size_t) {
      ++holding;
      while (!release.load()) std::this_thread::yield();
    });
  });
  while (holding.load() < held) std::this_thread::yield();
  std::atomic<int> started{0};
  auto met = parallel_map(iota(3), 3, [&](int) {
    ++started;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return started.load() == 3;
  });
  release = true;
  holder.join();
  EXPECT_THAT(met, ElementsAre(true, true, true));
}

// Calls made at once from several threads never have more threads in their bodies than the
// processors, whatever each asks for: a call is lent only the helpers left free. Each caller works
// on its own call, so a caller that comes when every processor is taken adds one.
TEST(OsWorkPool, CallsRunningAtOnceShareTheProcessors) {
  const std::size_t processors = usable_processors();
  struct Case {
    std::size_t callers, threads;
  } cases[] = {{2, 0}, {4, 0}, {3, 64}, {6, 2}};
  for (const Case& c : cases) {
    std::atomic<std::size_t> inside{0}, peak{0}, ran{0};
    std::vector<std::thread> callers;
    for (std::size_t k = 0; k < c.callers; ++k)
      callers.emplace_back([&] {
        for (int round = 0; round < 5; ++round)
          parallel_for(48, c.threads, [&](std::size_t) {
            const std::size_t now = inside.fetch_add(1) + 1;
            std::size_t seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            inside.fetch_sub(1);
            ran.fetch_add(1);
          });
      });
    for (auto& t : callers) t.join();
    EXPECT_EQ(ran.load(), c.callers * 5 * 48);
    // Each call takes at most the workers it asks for; all of them together, one per processor
    // and the callers that came when every processor was taken.
    const std::size_t bound = std::min(c.callers * pool_size(c.threads, 48), processors + c.callers - 1);
    EXPECT_LE(peak.load(), bound) << c.callers << " callers asking for " << c.threads << " threads on " << processors
                                  << " processors";
  }
}

// A call that starts while another holds every processor runs on its caller alone at first, and
// is joined by the other call's helpers as soon as they have no input of their own left.
TEST(OsWorkPool, HelpersThatFinishACallJoinOneStillRunning) {
  const std::size_t processors = usable_processors();
  if (processors < 3) GTEST_SKIP() << "needs three processors to tell joined helpers apart";
  std::atomic<bool> release{false};
  std::atomic<std::size_t> holding{0};
  std::thread holder([&] {
    parallel_for(processors, 0, [&](std::size_t) {
      ++holding;
      while (!release.load()) std::this_thread::yield();
    });
  });
  while (holding.load() < processors) std::this_thread::yield();
  std::mutex mutex;
  std::set<std::thread::id> workers;
  parallel_for(400, 0, [&](std::size_t i) {
    {
      std::lock_guard lock(mutex);
      workers.insert(std::this_thread::get_id());
    }
    if (i == 0) release = true;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  });
  holder.join();
  EXPECT_GE(workers.size(), 3u) << "the freed helpers did not join the running call";
}

std::atomic<int> threads_started{0};
struct Started {
  Started() { threads_started.fetch_add(1); }
};
thread_local Started started_here;  // made on each thread's first use

// Threads that have done their share of one call serve the next ones: many short calls start
// about as many threads as one call needs, not a set per call, and a helper that served a call
// whose input failed serves later calls as well as a new one.
TEST(OsWorkPool, HelpersAreKeptForLaterCalls) {
  const auto touch = [](std::size_t) { (void)&started_here; };
  parallel_for(4, 4, touch);  // the helpers the calls below need, started once
  const int before = threads_started.load();
  for (int round = 0; round < 50; ++round) {
    if (round % 10 == 3) {
      EXPECT_THROW(parallel_for(4, 4,
                                [&](std::size_t i) {
                                  touch(i);
                                  if (i == 2) throw std::runtime_error("two");
                                }),
                   std::runtime_error);
    } else {
      std::vector<std::size_t> seen(16, 0);
      parallel_for(seen.size(), 4, [&](std::size_t i) {
        touch(i);
        seen[i] = i + 1;
      });
      for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i + 1) << "round " << round;
    }
  }
  // Helpers of the first call may still be parking when a later one asks: a few more may start.
  EXPECT_LE(threads_started.load() - before, 8) << "threads were started for every call";
}

TEST(OsWorkPool, PoolSize) {
  const std::size_t machine = usable_processors();
  struct Case {
    std::size_t threads, items, workers;
  } cases[] = {
      {1, 100, 1}, {4, 2, 2}, {4, 100, 4}, {8, 0, 1}, {0, 1, 1}, {0, 100000, machine}, {0, 0, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pool_size(c.threads, c.items), c.workers) << c.threads << " threads, " << c.items << " items";
}

// A thread held to one processor asks for one worker, whatever the machine has.
TEST(OsWorkPool, PoolSizeFollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const std::size_t narrowed = pool_size(0, 1000);
  const std::size_t explicit_request = pool_size(4, 1000);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(narrowed, 1u);
  EXPECT_EQ(explicit_request, 4u);  // an explicit count is taken as asked
  EXPECT_EQ(usable_processors(), static_cast<std::size_t>(CPU_COUNT(&saved)));
}

// Every value is dropped exactly once, whichever block it falls in, and the map is left empty
// (and usable) with nothing moved out of it left behind.
TEST(OsWorkPool, FreeMapValuesOnPoolDropsEveryValueOnce) {
  struct Counted {
    std::atomic<int>* drops = nullptr;
    std::string payload;
    Counted() = default;
    Counted(std::atomic<int>* d, std::string p) : drops(d), payload(std::move(p)) {}
    Counted(Counted&& o) noexcept : drops(std::exchange(o.drops, nullptr)), payload(std::move(o.payload)) {}
    Counted& operator=(Counted&&) = delete;
    ~Counted() {
      if (drops != nullptr) drops->fetch_add(1);
    }
  };
  for (const std::size_t size : {0u, 1u, 2047u, 2048u, 2049u, 5000u}) {
    std::atomic<int> drops{0};
    std::unordered_map<std::string, std::vector<Counted>> map;
    for (std::size_t i = 0; i < size; ++i) {
      auto& list = map[std::to_string(i)];
      list.emplace_back(&drops, std::string(64, 'x'));
      if (i % 3 == 0) list.emplace_back(&drops, "second");
    }
    const int expected = static_cast<int>(size + (size + 2) / 3);
    free_map_values_on_pool(map);
    EXPECT_EQ(drops.load(), expected) << size << " entries";
    EXPECT_TRUE(map.empty()) << size << " entries";
    map["again"];
    EXPECT_EQ(map.size(), 1u);
  }
}

}  // namespace
}  // namespace vellix::os

namespace vellix::os {
namespace {

TEST(OsByteBudget, LeasesNeverExceedTheBudgetAndEveryItemIsAdmitted) {
  ByteBudget budget(100);
  std::atomic<std::size_t> peak{0}, done{0};
  // Sizes include requests above the budget, which are admitted alone.
  std::vector<std::size_t> sizes{60, 60, 30, 250, 100, 1, 45, 55, 70, 0};
  parallel_for(sizes.size() * 4, 8, [&](std::size_t i) {
    ByteBudget::Lease lease(budget, sizes[i % sizes.size()]);
    std::size_t now = budget.in_use();
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ++done;
  });
  EXPECT_EQ(done.load(), sizes.size() * 4);
  EXPECT_LE(peak.load(), 100u);
  EXPECT_EQ(budget.in_use(), 0u);
}

}  // namespace
}  // namespace vellix::os

namespace vellix::os {
namespace {

TEST(OsByteBudget, ANestedLeaseOfOneThreadDoesNotWaitForItself) {
  ByteBudget budget(10);
  ByteBudget::Lease outer(budget, 8);
  ByteBudget::Lease inner(budget, 8);  // would wait forever if it queued behind `outer`
  EXPECT_EQ(budget.in_use(), 16u);
}

}  // namespace
}  // namespace vellix::os
