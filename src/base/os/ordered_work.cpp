#include "base/os/ordered_work.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "base/os/work_pool.hpp"

namespace vellix::os {

namespace {

enum Slot : std::uint8_t { kEmpty = 0, kMade = 1, kFailed = 2 };

struct Shared {
  explicit Shared(std::size_t window) : slots(window), failures(window) {}
  std::atomic<std::size_t> next{0};   // the next item a worker claims
  std::atomic<std::size_t> taken{0};  // items taken so far: the slots of those before are free
  std::atomic<bool> stop{false};
  std::vector<std::atomic<std::uint8_t>> slots;
  std::vector<std::exception_ptr> failures;  // per slot, for kFailed
};

void work(Shared& s, std::size_t count, const std::function<void(std::size_t)>& make) {
  const std::size_t window = s.slots.size();
  for (;;) {
    const std::size_t i = s.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= count) return;
    // Waits until item i - window has been taken, so that its slot is free.
    for (std::size_t t = s.taken.load(std::memory_order_acquire); i >= t + window;
         t = s.taken.load(std::memory_order_acquire)) {
      if (s.stop.load(std::memory_order_acquire)) return;
      s.taken.wait(t, std::memory_order_acquire);
    }
    if (s.stop.load(std::memory_order_acquire)) return;
    const std::size_t slot = i % window;
    std::uint8_t state = kMade;
    try {
      make(i);
    } catch (...) {
      s.failures[slot] = std::current_exception();
      state = kFailed;
    }
    s.slots[slot].store(state, std::memory_order_release);
    s.slots[slot].notify_one();
  }
}

// Stops the workers and waits for them, however the call ends.
struct Pool {
  explicit Pool(Shared& s) : shared(s) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  Shared& shared;
  std::vector<std::thread> threads;
  ~Pool() {
    shared.stop.store(true, std::memory_order_release);
    // Wakes every worker waiting for a free slot.
    shared.taken.fetch_add(shared.slots.size(), std::memory_order_acq_rel);
    shared.taken.notify_all();
    for (std::thread& t : threads) t.join();
  }
};

}  // namespace

void ordered_work(std::size_t count, std::size_t threads, std::size_t window,
                  const std::function<void(std::size_t)>& make, const std::function<bool(std::size_t)>& take) {
  const std::size_t workers = pool_size(threads, count);
  window = std::max<std::size_t>(1, window);
  auto shared = std::make_unique<Shared>(window);
  std::unique_ptr<Pool> pool;
  if (workers > 1) {
    pool = std::make_unique<Pool>(*shared);
    for (std::size_t w = 0; w < workers; ++w) {
      try {
        pool->threads.emplace_back([&shared = *shared, count, &make] { work(shared, count, make); });
      } catch (const std::system_error&) {
        break;  // the threads started share the items
      }
    }
  }
  if (!pool || pool->threads.empty()) {
    for (std::size_t i = 0; i < count; ++i) {
      make(i);
      if (!take(i)) return;
    }
    return;
  }
  // Workers waiting for a free slot are woken a batch of slots at a time, and whenever the
  // consumer is about to wait itself (one of them may hold the item it waits for).
  constexpr std::size_t kWakeEvery = 64;
  for (std::size_t i = 0; i < count; ++i) {
    std::atomic<std::uint8_t>& slot = shared->slots[i % window];
    std::uint8_t state = slot.load(std::memory_order_acquire);
    if (state == kEmpty) shared->taken.notify_all();
    while (state == kEmpty) {
      slot.wait(kEmpty, std::memory_order_acquire);
      state = slot.load(std::memory_order_acquire);
    }
    if (state == kFailed) {
      const std::exception_ptr failure = shared->failures[i % window];
      pool.reset();
      std::rethrow_exception(failure);
    }
    const bool more = take(i);
    slot.store(kEmpty, std::memory_order_relaxed);
    if (!more) return;
    shared->taken.fetch_add(1, std::memory_order_release);
    if (i % kWakeEvery == 0) shared->taken.notify_all();
  }
}

}  // namespace vellix::os
