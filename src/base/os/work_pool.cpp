#include "base/os/work_pool.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include <sched.h>

namespace vellix::os {

std::size_t usable_processors() {
  // The processors the calling thread may run on (a `taskset` or a container's cpuset narrows them),
  // not all the machine has: more workers than that only take turns.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    if (int n = CPU_COUNT(&set); n > 0) return static_cast<std::size_t>(n);
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t pool_size(std::size_t threads, std::size_t items) {
  if (threads == 0) threads = usable_processors();
  return std::max<std::size_t>(1, std::min(threads, items));
}

void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& body) {
  std::vector<std::exception_ptr> failures(count);
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      try {
        body(i);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  std::size_t workers = pool_size(threads, count);
  if (workers <= 1) {
    worker();
  } else {
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    try {
      for (std::size_t t = 1; t < workers; ++t) pool.emplace_back(worker);
    } catch (const std::system_error&) {
      // Fewer workers than asked for: the ones running, and this thread, share the rest.
    }
    worker();  // the calling thread takes a share too
    for (auto& th : pool) th.join();
  }
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

namespace {
// Leases the calling thread holds: a thread that already holds one is admitted at once, since
// waiting for itself to give back the first would never end.
thread_local std::size_t leases_held = 0;
}  // namespace

ByteBudget::Lease::Lease(ByteBudget& owner, std::size_t bytes) : owner_(owner), bytes_(std::min(bytes, owner.budget_)) {
  std::unique_lock lock(owner_.mutex_);
  if (leases_held == 0) owner_.released_.wait(lock, [&] { return owner_.in_use_ + bytes_ <= owner_.budget_; });
  owner_.in_use_ += bytes_;
  ++leases_held;
}

ByteBudget::Lease::~Lease() {
  --leases_held;
  {
    std::lock_guard lock(owner_.mutex_);
    owner_.in_use_ -= bytes_;
  }
  owner_.released_.notify_all();
}

std::size_t ByteBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

}  // namespace vellix::os
