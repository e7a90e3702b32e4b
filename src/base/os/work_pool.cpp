#include "base/os/work_pool.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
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

// How deep the calling thread is in pool work: above 0 while it runs a call's worker loop, as a
// caller or a helper. A call made at depth 0 brings one more thread onto the processors; a call
// made from inside a body does not (its thread was counted already).
thread_local std::size_t work_depth = 0;

// Helper threads kept between calls, shared out among the calls running at once. Starting a
// thread maps its stack, and ending one hands the stack's pages and the thread's malloc cache back
// to the system, so a rebuild that makes some hundreds of short parallel_for calls would otherwise
// pay for hundreds of starts, page faults on fresh stacks and cross-processor address-cache
// flushes when they end.
//
// Steps of a rebuild run beside each other, each making its own calls; if every call took a full
// set of workers, the process would run several threads per processor, and a worker descheduled
// while it holds a call's last input stalls the whole call. So the crew keeps the threads at work
// (the callers inside a call and the helpers) at most at the usable processors: a call is lent
// only the helpers that are free up to that count, and says how many more it could use. A helper
// that has done its share of a call (no input of it left to claim) joins the oldest call that
// still has inputs left and wants helpers, so a call that started while the others held every
// processor gets its workers as soon as they come free; only when no call wants one does it park
// until a call hands it work. At most `kept_limit` are parked, and one that finds the list full
// ends. The calling thread always works on its own call, so a call made from inside a body, or
// while every helper is busy, goes on with no helper at all and never waits for one.
class Crew {
 public:
  // What one call hands its helpers: the same worker loop for all, the inputs it claims from (so
  // a helper can tell whether any is left), and a count of the helpers still in it.
  struct Job {
    const std::function<void()>* work = nullptr;
    const std::atomic<std::size_t>* next = nullptr;
    std::size_t count = 0;
    std::size_t wanted = 0;  // helpers it could still use; under the crew's mutex
    std::mutex mutex;
    std::condition_variable done;
    std::size_t running = 0;  // under the job's mutex

    bool inputs_left() const { return next->load(std::memory_order_relaxed) < count; }
  };

  // Starts `job` with up to `helpers` helpers, as many as the processors left free allow; the
  // rest it may get later from helpers that finish other calls.
  void open(Job& job, std::size_t helpers) {
    std::lock_guard lock(mutex_);
    if (work_depth == 0) ++at_work_;
    job.wanted = helpers;
    while (job.wanted > 0 && at_work_ < limit_)
      if (!lend_locked(job)) break;
    if (job.wanted > 0) open_.push_back(&job);
  }

  // The caller is done with its own share of `job`: it stops counting as a thread at work while
  // it waits for the helpers still in the call, and its processor goes to a call that wants one.
  void close(Job& job) {
    std::lock_guard lock(mutex_);
    if (auto it = std::find(open_.begin(), open_.end(), &job); it != open_.end()) open_.erase(it);
    --at_work_;
    if (at_work_ < limit_)
      if (Job* other = wanting_locked()) (void)lend_locked(*other);
  }

  // Back at work in the body around a nested call once that call has ended.
  void resume() {
    std::lock_guard lock(mutex_);
    ++at_work_;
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

  // Hands `job` one helper, parked or new, counted at work; false when the system refuses a new
  // thread (the job keeps wanting it, and may get one that finishes another call).
  bool lend_locked(Job& job) {
    {
      std::lock_guard job_lock(job.mutex);
      ++job.running;
    }
    if (!parked_.empty()) {
      Helper* helper = parked_.back();
      parked_.pop_back();
      helper->job = &job;
      helper->wake.notify_one();
    } else {
      try {
        auto helper = std::make_unique<Helper>();
        helper->job = &job;
        std::thread([this, helper = helper.get()] { serve(helper); }).detach();
        (void)helper.release();  // owned by its thread from here on
      } catch (const std::system_error&) {
        std::lock_guard job_lock(job.mutex);
        --job.running;
        return false;
      }
    }
    --job.wanted;
    ++at_work_;
    return true;
  }

  // The oldest open call that still has inputs to claim; calls found with none left are dropped.
  Job* wanting_locked() {
    while (!open_.empty()) {
      Job* job = open_.front();
      if (job->wanted > 0 && job->inputs_left()) return job;
      open_.pop_front();
    }
    return nullptr;
  }

  void serve(Helper* raw) {
    std::unique_ptr<Helper> helper(raw);
    for (;;) {
      Job* job = helper->job;
      ++work_depth;
      (*job->work)();
      --work_depth;
      {
        // Notified under the lock: the caller may return, and its job go away, once it sees zero.
        std::lock_guard lock(job->mutex);
        if (--job->running == 0) job->done.notify_all();
      }
      std::unique_lock lock(mutex_);
      helper->job = nullptr;
      if (Job* other = wanting_locked()) {
        // Stays at work, on another call.
        std::lock_guard job_lock(other->mutex);
        ++other->running;
        --other->wanted;
        helper->job = other;
        continue;
      }
      --at_work_;
      if (parked_.size() >= kept_limit_) return;
      parked_.push_back(helper.get());
      helper->wake.wait(lock, [&] { return helper->job != nullptr; });
    }
  }

  std::mutex mutex_;
  std::vector<Helper*> parked_;
  std::deque<Job*> open_;    // calls that could use more helpers, oldest first
  std::size_t at_work_ = 0;  // callers in their share of a call, and helpers lent to one
  const std::size_t limit_ = usable_processors();
  const std::size_t kept_limit_ = 2 * limit_;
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
    job.next = &next;
    job.count = count;
    const bool nested = work_depth > 0;
    crew().open(job, workers - 1);
    ++work_depth;
    worker();  // the calling thread takes a share too
    --work_depth;
    crew().close(job);
    Crew::wait(job);
    if (nested) crew().resume();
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
