// os::ordered_work: items made on a pool of threads ahead of one consumer that takes them in order.
//
// make(i) runs on the pool for every i in [0, count), at most `window` items ahead of the
// consumer; take(i) runs on the calling thread, in index order, once make(i) has returned. The
// threads live for the whole call, and each takes the next item as soon as it is free, so one
// slow item holds back only the items the window has no room for, not a whole batch. The caller
// keeps the items, in `window` slots (item i in slot i % window): make(i) may write slot
// i % window, and take(i) is its last reader before make(i + window) fills it again.
//
// take returning false ends the call: no make starts after that, and those running finish
// first. An exception from make(i) is carried to the calling thread and thrown there in place of
// take(i); one from take is thrown once the pool has stopped. With one worker (threads == 1, a
// single item) or no thread to spare, make and take alternate on the calling thread.
#pragma once

#include <cstddef>
#include <functional>

namespace vellix::os {

// `threads` as for parallel_for (0: one per usable logical processor); `window` >= 1.
void ordered_work(std::size_t count, std::size_t threads, std::size_t window,
                  const std::function<void(std::size_t)>& make, const std::function<bool(std::size_t)>& take);

}  // namespace vellix::os
