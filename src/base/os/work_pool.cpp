#include "base/os/work_pool.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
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

namespace {

// Helper threads kept between calls. Starting a thread maps its stack, and ending one hands the
// stack's pages and the thread's malloc cache back to the system, so a rebuild that makes some
// hundreds of short parallel_for calls would otherwise pay for hundreds of starts, page faults on
// fresh stacks and cross-processor address-cache flushes when they end. A helper that finishes
// its share parks here until the next call hands it work; at most `kept_limit` are parked, and
// one that finds the list full ends. When none is parked, a new one is started, so a call made
// from inside another (every helper busy) never waits for a helper to come free.
class Crew {
 public:
  // What one call hands its helpers: the same worker loop for all, and a count of those still in it.
  struct Job {
    const std::function<void()>* work = nullptr;
    std::mutex mutex;
    std::condition_variable done;
    std::size_t running = 0;
  };

  // Hands `job` to one helper, parked or new; false when the system refuses a new thread.
  bool lend(Job& job) {
    {
      std::lock_guard lock(job.mutex);
      ++job.running;
    }
    {
      std::lock_guard lock(mutex_);
      if (!parked_.empty()) {
        Helper* helper = parked_.back();
        parked_.pop_back();
        helper->job = &job;
        helper->wake.notify_one();
        return true;
      }
    }
    try {
      auto helper = std::make_unique<Helper>();
      helper->job = &job;
      std::thread([this, helper = helper.get()] { serve(helper); }).detach();
      (void)helper.release();  // owned by its thread from here on
      return true;
    } catch (const std::system_error&) {
      std::lock_guard lock(job.mutex);
      --job.running;
      return false;
    }
  }

  static void wait(Job& job) {
    std::unique_lock lock(job.mutex);
    job.done.wait(lock, [&] { return job.running == 0; });
  }

 private:
  struct Helper {
    std::condition_variable wake;
    Job* job = nullptr;  // set under the crew's mutex
  };

  void serve(Helper* raw) {
    std::unique_ptr<Helper> helper(raw);
    for (;;) {
      Job* job = helper->job;
      (*job->work)();
      {
        // Notified under the lock: the caller may return, and its job go away, once it sees zero.
        std::lock_guard lock(job->mutex);
        if (--job->running == 0) job->done.notify_all();
      }
      std::unique_lock lock(mutex_);
      helper->job = nullptr;
      if (parked_.size() >= kept_limit_) return;
      parked_.push_back(helper.get());
      helper->wake.wait(lock, [&] { return helper->job != nullptr; });
    }
  }

  std::mutex mutex_;
  std::vector<Helper*> parked_;
  const std::size_t kept_limit_ = 2 * usable_processors();
};

// Never destroyed: parked helpers still wait on it while the process ends.
Crew& crew() {
  static Crew* const kept = new Crew();
  return *kept;
}

}  // namespace

void parallel_for(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& body) {
  std::vector<std::exception_ptr> failures(count);
  std::atomic<std::size_t> next{0};
  const std::function<void()> worker = [&] {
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
    Crew::Job job;
    job.work = &worker;
    // When the system refuses a thread, the helpers running and this thread share the rest.
    for (std::size_t t = 1; t < workers; ++t)
      if (!crew().lend(job)) break;
    worker();  // the calling thread takes a share too
    Crew::wait(job);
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
