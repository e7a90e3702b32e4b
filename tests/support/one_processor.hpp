// Holds the calling thread (and the threads it starts) to one processor while it lives, so that
// the work pool runs every item inline, one after another, as a single pass would.
#pragma once

#include <sched.h>

namespace vellix::testing {

class OneProcessor {
 public:
  OneProcessor() {
    CPU_ZERO(&saved_);
    held_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
    if (!held_) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &saved_)) continue;
      CPU_SET(cpu, &one);
      break;
    }
    held_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneProcessor() {
    if (held_) (void)sched_setaffinity(0, sizeof saved_, &saved_);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t saved_;
  bool held_ = false;
};

}  // namespace vellix::testing
